#pragma once

#include <chrono>
#include <string_view>

// Lets the process count the client's requests to the console (its self-metrics) without the
// client knowing anything of metrics.
//
// Synchronisation: the observer is set once, before any task starts (tests may set it again
// between runs); it is stored atomically and called on the requesting task's thread, so its
// functions must be thread-safe.
namespace tallisk::veeam {

struct ConsoleRequest {
  // "token", or the inventory a listing reads: "vbr_jobs", "vbo_jobs", "companies",
  // "vbo_organizations".
  std::string_view request;
  long status = 0;  // of the answer; 0 when sending or reading failed
  std::chrono::nanoseconds took{0};
};

struct RequestObserver {
  void (*request)(const ConsoleRequest&) = nullptr;  // every attempt, each 202 retry too
  void (*login_succeeded)(std::chrono::system_clock::time_point) = nullptr;  // a pair was stored
};

void SetRequestObserver(RequestObserver observer);

// Called by the client.
void ObserveRequest(const ConsoleRequest& request);
void ObserveLoginSuccess(std::chrono::system_clock::time_point when);

}  // namespace tallisk::veeam
