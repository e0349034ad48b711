/*
 * Keeps the two observer functions in separate atomics and passes events on to them. Each call
 * loads its pointer once, so the null test and the call see the same function.
 */
#include "veeam/request_observer.h"

#include <atomic>

namespace tallisk::veeam {
namespace {

std::atomic<void (*)(const ConsoleRequest&)> onRequest{nullptr};
std::atomic<void (*)(std::chrono::system_clock::time_point)> onLogin{nullptr};

}  // namespace

void SetRequestObserver(RequestObserver observer) {
  onRequest.store(observer.request);
  onLogin.store(observer.login_succeeded);
}

void ObserveRequest(const ConsoleRequest& request) {
  if (auto* f = onRequest.load()) f(request);
}

void ObserveLoginSuccess(std::chrono::system_clock::time_point when) {
  if (auto* f = onLogin.load()) f(when);
}

}  // namespace tallisk::veeam
