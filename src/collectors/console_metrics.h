#pragma once

#include <memory>

#include "metrics/collector.h"

// The console client's self-metrics: tallisk_console_requests_total{request,code},
// tallisk_console_request_duration_seconds{request} and
// tallisk_login_last_success_timestamp_seconds.
//
// Synchronisation: the client reports every request on the task that made it, scrapes read at any
// time. One mutex guards the time of the last login; the request counts (a CounterFamily) and
// each request's duration histogram guard themselves. The observer is installed once, before any
// task starts.
namespace tallisk::collectors {

// Connects the client's request reports to these metrics.
void InstallConsoleObserver();

std::shared_ptr<metrics::Collector> NewConsoleCollector();

}  // namespace tallisk::collectors
