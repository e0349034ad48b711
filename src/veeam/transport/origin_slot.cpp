#include "veeam/transport/origin_slot.h"

#include <map>
#include <mutex>
#include <utility>

namespace tallisk::veeam::transport {
namespace {

std::mutex slotsMutex;
std::map<std::string, int, std::less<>> inFlight;  // guarded by slotsMutex

}  // namespace

OriginSlot::OriginSlot(std::string origin) : origin_(std::move(origin)) {
  std::lock_guard lock(slotsMutex);
  keep_ = ++inFlight[origin_] <= kIdleConnectionsPerHost;
}

OriginSlot::~OriginSlot() {
  std::lock_guard lock(slotsMutex);
  if (auto it = inFlight.find(origin_); it != inFlight.end() && --it->second == 0) {
    inFlight.erase(it);
  }
}

}  // namespace tallisk::veeam::transport
