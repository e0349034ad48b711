#pragma once

#include <curl/curl.h>

#include <chrono>

// libcurl does not support sharing one connection cache between threads, so a single thread, the
// transport thread, drives one multi handle that owns the cache; callers hand their transfers to
// it and wait. The same thread closes connections that stayed idle past their limit: curl itself
// would only notice them at the next request, minutes later, leaving them half-closed meanwhile.
//
// Synchronisation: one mutex guards the queue of handed-over transfers, their results and the
// pointer to the multi handle (callers wake the thread through it); everything else belongs to
// the transport thread alone. The thread is started on first use and never stopped.
namespace tallisk::veeam::transport {

inline constexpr long kMaxIdleConnections = 100;

struct TransferResult {
  CURLcode code = CURLE_OK;
  // Set when the transport itself failed (it could not be set up, ...): a static text, so that
  // reporting it never allocates on the transport thread.
  const char* fault = nullptr;
};

// Runs `easy` to its end on the transport thread and waits for it. The connection it leaves in
// the cache is closed once it has been idle for `idleLimit`. Sets the easy handle's private
// pointer and socket callbacks; the caller must not.
TransferResult RunTransfer(CURL* easy, std::chrono::milliseconds idle_limit);

}  // namespace tallisk::veeam::transport
