#pragma once

#include <memory>

#include "metrics/collector.h"

// The endpoint's own refusals and connection budget: tallisk_http_refusals_total{reason} and
// tallisk_http_connection_budget_bytes, read from the counts the server and the guard keep
// (http/refusals.h), which synchronise themselves.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewHttpCollector();

}  // namespace tallisk::collectors
