/*
 * Answers a scrape by gathering the registry, then returning either an error page or a body source
 * for the families in the negotiated format. The same registry also holds a collector with the
 * handler's own numbers, which the handler feeds and the gathering reads. A scrape enters the
 * in-flight gauge before the gathering and leaves it, with its status added to the counter,
 * through a ScrapeEnd owned by the response's finish callback. A scrape's own status therefore
 * first shows in a later gathering.
 */
#include "metrics/handler.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>

#include "metrics/body_encoder.h"
#include "metrics/negotiation.h"

namespace tallisk::metrics {
namespace {

constexpr char kScrapesTotal[] = "tallisk_http_scrapes_total";

class ScrapeMetrics final : public Collector {
 public:
  void Describe(DescSink& sink) const override {
    sink.Send(total_);
    sink.Send(in_flight_);
  }

  void Collect(MetricSink& sink) const override {
    sink.Send(*in_flight_, ValueType::Gauge, static_cast<double>(in_flight_count_.load()));
    std::lock_guard lock(mutex_);
    for (const auto& [code, count] : counts_) {
      // A 32-bit status takes at most 11 characters (-2147483648), so the conversion cannot run
      // out of room and ec needs no check.
      char text[16];
      auto [end, ec] = std::to_chars(text, text + sizeof text, code);
      sink.Send(*total_, ValueType::Counter, static_cast<double>(count),
                {std::string_view(text, static_cast<std::size_t>(end - text))});
    }
  }

  void Begin() { in_flight_count_.fetch_add(1); }

  void End(int status) {
    // Leaving the gauge and entering the counter are two steps: a gathering in between sees the
    // scrape in neither.
    in_flight_count_.fetch_sub(1);
    std::lock_guard lock(mutex_);
    // A status outside the initial three starts at 0 and becomes a series of its own.
    ++counts_[status];
  }

 private:
  // Registry lookups go by the descriptor's address, so Describe and Collect must pass these same
  // objects.
  std::shared_ptr<const Desc> total_ =
      MustNewDesc(kScrapesTotal, "Total number of scrapes by HTTP status code.", {"code"});
  std::shared_ptr<const Desc> in_flight_ =
      MustNewDesc("tallisk_http_scrapes_in_flight", "Current number of scrapes being served.");
  std::atomic<std::int64_t> in_flight_count_{0};
  mutable std::mutex mutex_;  // guards counts_
  std::map<int, std::uint64_t> counts_{{200, 0}, {500, 0}, {503, 0}};
};

// Ends a scrape's accounting exactly once: when the server reports the response finished, or at
// the latest when the response is dropped.
struct ScrapeEnd {
  explicit ScrapeEnd(std::shared_ptr<ScrapeMetrics> m) : metrics(std::move(m)) {}
  // A copy would have its own done flag and count the scrape a second time.
  ScrapeEnd(const ScrapeEnd&) = delete;
  ScrapeEnd& operator=(const ScrapeEnd&) = delete;

  std::shared_ptr<ScrapeMetrics> metrics;
  int status = 200;
  bool done = false;

  void Finish() {
    if (done) return;
    done = true;
    metrics->End(status);
  }
  ~ScrapeEnd() { Finish(); }
};

// Registering fails when the names are taken; the collector that holds them is then looked up by
// name and shared if it is a ScrapeMetrics.
std::shared_ptr<ScrapeMetrics> MetricsFor(Registry& registry) {
  auto fresh = std::make_shared<ScrapeMetrics>();
  if (registry.Register(fresh)) return fresh;
  if (auto existing =
          std::dynamic_pointer_cast<ScrapeMetrics>(registry.CollectorOf(kScrapesTotal))) {
    return existing;
  }
  return fresh;  // the names belong to another collector: count anyway, unexposed
}

http::Response ErrorResponse(const Error& error) {
  return http::PlainText(500,
                         "An error has occurred while serving metrics:\n\n" + error.message + "\n");
}

}  // namespace

http::Handler NewHandler(Registry& registry) {
  std::shared_ptr<ScrapeMetrics> metrics = MetricsFor(registry);
  return [&registry, metrics](const http::Request& request) {
    metrics->Begin();
    auto end = std::make_unique<ScrapeEnd>(metrics);
    Result<Gathered> gathered = registry.Gather();
    http::Response response;
    if (!gathered) {
      response = ErrorResponse(gathered.error());
    } else {
      const std::string* accept = request.FirstHeader("Accept");
      const Format format = NegotiateFormat(accept != nullptr ? *accept : std::string_view());
      response.headers.push_back({"Content-Type", std::string(ContentType(format))});
      std::optional<GzipWriter> gzip;
      const std::string* encoding = request.FirstHeader("Accept-Encoding");
      if (encoding != nullptr && AcceptsGzip(*encoding)) {
        // Without a compressor the body goes out uncompressed rather than not at all.
        if (Result<GzipWriter> writer = GzipWriter::Acquire()) {
          gzip.emplace(std::move(*writer));
          response.headers.push_back({"Content-Encoding", "gzip"});
        }
      }
      response.source = NewBodySource(std::make_shared<const Gathered>(std::move(*gathered)),
                                      format, std::move(gzip));
    }
    // Must come before the move below, which leaves end null.
    end->status = response.status;
    response.on_finish = [end = std::move(end)] { end->Finish(); };
    return response;
  };
}

}  // namespace tallisk::metrics
