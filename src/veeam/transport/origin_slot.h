#pragma once

#include <string>

// libcurl bounds idle connections in all, not per host. The bound per host is kept by letting no
// more than two concurrent requests to one origin hand their connection back to the cache: the
// others close theirs when done.
//
// Synchronisation: the count of requests in flight per origin is guarded by one mutex.
namespace tallisk::veeam::transport {

inline constexpr int kIdleConnectionsPerHost = 2;

class OriginSlot {
 public:
  explicit OriginSlot(std::string origin);
  ~OriginSlot();
  OriginSlot(const OriginSlot&) = delete;
  OriginSlot& operator=(const OriginSlot&) = delete;

  // Whether this request's connection may stay in the cache afterwards.
  bool Keep() const { return keep_; }

 private:
  std::string origin_;
  bool keep_ = true;
};

}  // namespace tallisk::veeam::transport
