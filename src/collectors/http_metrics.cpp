/*
 * Exposes the HTTP endpoint's refusal counts and the connection budget in use. The collector holds
 * only its two descriptors; Collect reads the figures afresh through http::Refusals and
 * http::BudgetInUse, so nothing has to be reset or kept in step between scrapes.
 */
#include "collectors/http_metrics.h"

#include <cstddef>

#include "http/refusals.h"

namespace tallisk::collectors {
namespace {

class HttpCollector final : public metrics::Collector {
 public:
  void Describe(metrics::DescSink& sink) const override {
    sink.Send(refusals_);
    sink.Send(budget_);
  }

  void Collect(metrics::MetricSink& sink) const override {
    // Every reason is always written, so a rate over any of them starts from zero.
    for (std::size_t i = 0; i < http::kRefusalNames.size(); ++i) {
      // The index serves as both the enum value and the position of the label text, so
      // kRefusalNames must list the reasons in the order of RefusalReason.
      const auto reason = static_cast<http::RefusalReason>(i);
      sink.Send(*refusals_, metrics::ValueType::kCounter,
                static_cast<double>(http::Refusals(reason)), {http::kRefusalNames[i]});
    }
    // Read after the counts and apart from them, so one scrape is not a single snapshot of both.
    sink.Send(*budget_, metrics::ValueType::kGauge, static_cast<double>(http::BudgetInUse()));
  }

 private:
  const std::shared_ptr<const metrics::Desc> refusals_ = metrics::MustNewDesc(
      "tallisk_http_refusals_total",
      "Connections and requests the HTTP endpoint turned away or cut off, by reason: a full "
      "connection budget, an idle connection closed for another (evicted), a client at its "
      "connection cap (peer_cap), a request or answer past its deadline, and the statuses "
      "401, 429, 503, 413, 431 and 400.",
      {"reason"});
  const std::shared_ptr<const metrics::Desc> budget_ = metrics::MustNewDesc(
      "tallisk_http_connection_budget_bytes",
      "Bytes of the connection budget that open HTTP connections are charged at this moment.", {});
};

}  // namespace

std::shared_ptr<metrics::Collector> NewHttpCollector() { return std::make_shared<HttpCollector>(); }

}  // namespace tallisk::collectors
