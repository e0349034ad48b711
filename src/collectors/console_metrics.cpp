#include "collectors/console_metrics.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/counter_family.h"
#include "metrics/histogram.h"
#include "veeam/inventory.h"
#include "veeam/request_observer.h"

namespace tallisk::collectors {
namespace {

// The kinds of console request, as the "request" label names them: the token exchange and the
// listing of each inventory, the data sets' lists included (asked only while their set is on).
constexpr auto kRequests = [] {
  std::array<std::string_view, veeam::kListCount + 1> names{"token"};
  for (std::size_t i = 0; i < veeam::kListCount; ++i)
    names[i + 1] = veeam::InventoryName(veeam::Inventory(i));
  return names;
}();

// From a quick token answer (10 ms) to a page at the request limit (30 s).
const std::vector<double> kDurationBounds = {.01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10, 30};

struct State {
  // Attempts per request and status of the answer.
  metrics::CounterFamily requests{metrics::MustNewDesc(
      "tallisk_console_requests_total",
      "Requests sent to the console, every attempt counted, by request and HTTP status of the "
      "answer (\"error\" when sending or reading failed).",
      {"request", "code"})};
  std::mutex mutex;
  std::optional<std::chrono::system_clock::time_point> last_login;  // guarded by mutex
  std::array<metrics::Histogram, kRequests.size()> durations = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array{((void)I, metrics::Histogram(kDurationBounds))...};
    }(std::make_index_sequence<kRequests.size()>());
  }();
};

State& TheState() {
  // Never destroyed: the tasks may report while the process ends.
  static State* const kState = new State;
  return *kState;
}

// Gives the slot shared by kRequests and State::durations, or nullopt for a name that is not in
// the table.
std::optional<std::size_t> IndexOf(std::string_view request) {
  for (std::size_t i = 0; i < kRequests.size(); ++i) {
    if (kRequests[i] == request) return i;
  }
  return std::nullopt;
}

void OnRequest(const veeam::ConsoleRequest& request) {
  const auto index = IndexOf(request.request);
  // A report under an unknown name is dropped whole, leaving neither a duration nor a count, so
  // the "request" label keeps to the names of kRequests.
  if (!index) return;
  State& s = TheState();
  // Converted to fractional seconds, the unit of kDurationBounds: an answer after 250 ms is
  // observed as 0.25.
  s.durations[*index].Observe(std::chrono::duration<double>(request.took).count());
  // Status 0 stands for a failed exchange.
  const std::string code = request.status == 0 ? "error" : std::to_string(request.status);
  s.requests.Increment({kRequests[*index], code});
}

void OnLogin(std::chrono::system_clock::time_point when) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.last_login = when;
}

class ConsoleCollector final : public metrics::Collector {
 public:
  void Describe(metrics::DescSink& sink) const override {
    sink.Send(TheState().requests.Descriptor());
    sink.Send(durations_);
    sink.Send(last_login_);
  }

  void Collect(metrics::MetricSink& sink) const override {
    State& s = TheState();
    s.requests.Collect(sink);
    std::optional<std::chrono::system_clock::time_point> last_login;
    {
      std::lock_guard lock(s.mutex);
      last_login = s.last_login;
    }
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
      const metrics::HistogramSnapshot snapshot = s.durations[i].Snapshot();
      if (snapshot.count == 0) continue;
      sink.SendHistogram(*durations_, snapshot.View(), {kRequests[i]});
    }
    if (last_login) {
      const double seconds = std::chrono::duration<double>(last_login->time_since_epoch()).count();
      sink.Send(*last_login_, metrics::ValueType::kGauge, seconds);
    }
  }

 private:
  const std::shared_ptr<const metrics::Desc> durations_ = metrics::MustNewDesc(
      "tallisk_console_request_duration_seconds",
      "Duration of requests to the console, from sending to the end of the answer.", {"request"});
  const std::shared_ptr<const metrics::Desc> last_login_ =
      metrics::MustNewDesc("tallisk_login_last_success_timestamp_seconds",
                           "Unix time of the last accepted token answer.", {});
};

}  // namespace

void InstallConsoleObserver() {
  static_cast<void>(TheState());
  veeam::SetRequestObserver({.request = OnRequest, .login_succeeded = OnLogin});
}

std::shared_ptr<metrics::Collector> NewConsoleCollector() {
  return std::make_shared<ConsoleCollector>();
}

}  // namespace tallisk::collectors
