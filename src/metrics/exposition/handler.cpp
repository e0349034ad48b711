/*
 * Answers scrape requests and keeps metrics about them. The handler counts a scrape as begun,
 * negotiates its format and compression, and defers the answer to a ticket for the ScrapeBatcher,
 * whose outcome ToResponse turns into a response. One ScrapeEnd is handed along from the request
 * through the ticket to the response's on_finish, so the scrape is counted as ended whichever of
 * them lets go of it last.
 */
#include "metrics/exposition/handler.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "metrics/counter_family.h"
#include "metrics/exposition/scrape_batcher.h"
#include "metrics/negotiation.h"

namespace tallisk::metrics::exposition {
namespace {

class ScrapeMetrics final : public Collector {
 public:
  ScrapeMetrics() {
    for (const std::string_view code : {"200", "500", "503"}) total_.Precreate({code});
  }

  void Describe(DescSink& sink) const override {
    sink.Send(total_.Descriptor());
    sink.Send(in_flight_);
  }

  void Collect(MetricSink& sink) const override {
    // The gauge is read outside the lock that guards the totals, so a scrape that ends between the
    // two steps shows up in both.
    sink.Send(*in_flight_, ValueType::kGauge, static_cast<double>(in_flight_count_.load()));
    total_.Collect(sink);
  }

  // Each call must be matched by one End, or the gauge drifts; ScrapeEnd sees to that.
  void Begin() { in_flight_count_.fetch_add(1); }

  void End(int status) {
    in_flight_count_.fetch_sub(1);
    char text[16];
    // An int takes at most 11 characters, sign included, so the conversion cannot run out of room
    // and ec needs no check.
    auto [end, ec] = std::to_chars(text, text + sizeof text, status);
    total_.Increment({std::string_view(text, static_cast<std::size_t>(end - text))});
  }

 private:
  CounterFamily total_{MustNewDesc("tallisk_http_scrapes_total",
                                   "Total number of scrapes by HTTP status code.", {"code"})};
  std::shared_ptr<const Desc> in_flight_ =
      MustNewDesc("tallisk_http_scrapes_in_flight", "Current number of scrapes being served.");
  std::atomic<std::int64_t> in_flight_count_{0};
};

// Ends a scrape's accounting exactly once: when the server reports the response finished, or at
// the latest when the response is dropped.
struct ScrapeEnd {
  explicit ScrapeEnd(std::shared_ptr<ScrapeMetrics> m) : metrics(std::move(m)) {}
  // A copy would carry its own done flag and end the same scrape a second time.
  ScrapeEnd(const ScrapeEnd&) = delete;
  ScrapeEnd& operator=(const ScrapeEnd&) = delete;

  std::shared_ptr<ScrapeMetrics> metrics;
  int status = 200;
  bool done = false;

  void Finish() {
    // The destructor calls this again after on_finish has run; without the flag the scrape would
    // be subtracted and counted twice.
    if (done) return;
    done = true;
    metrics->End(status);
  }
  ~ScrapeEnd() { Finish(); }
};

http::Response ToResponse(ScrapeBatcher::Outcome outcome, std::shared_ptr<ScrapeEnd> end) {
  // Set before on_finish is attached, since Finish reads the status when it counts the scrape.
  end->status = outcome.status;
  http::Response response;
  if (outcome.status != 200) {
    response = http::PlainText(outcome.status, outcome.body->Joined());
  } else {
    response.headers.push_back({"Content-Type", std::string(ContentType(outcome.variant.format))});
    if (outcome.variant.gzip) response.headers.push_back({"Content-Encoding", "gzip"});
    // The body is shared with every scrape of this gathering: the server writes it in place.
    const EncodedBody& body = *outcome.body;
    // Moving the shared_ptr leaves the body where it is, so the reference taken beforehand still
    // holds, whereas outcome.body can no longer be used to reach the pieces.
    response.body = http::SharedBody({std::move(outcome.body), &body.pieces});
  }
  response.on_finish = [end = std::move(end)] { end->Finish(); };
  return response;
}

}  // namespace

http::Handler NewHandler(Registry& registry) {
  auto metrics = std::make_shared<ScrapeMetrics>();
  // Refused only when the names are taken: then this handler counts without exposing it.
  (void)registry.Register(metrics);
  auto batcher = std::make_shared<ScrapeBatcher>(registry);
  // The closure shares ownership of the metrics and the batcher, which therefore live at least as
  // long as the handler.
  return [metrics, batcher](const http::Request& request) {
    metrics->Begin();
    auto end = std::make_shared<ScrapeEnd>(metrics);
    ScrapeBatcher::Variant variant;
    const std::string* accept = request.FirstHeader("Accept");
    // A missing Accept header is negotiated as an empty one, while a missing Accept-Encoding rules
    // out gzip.
    variant.format = NegotiateFormat(accept != nullptr ? *accept : std::string_view());
    const std::string* encoding = request.FirstHeader("Accept-Encoding");
    variant.gzip = encoding != nullptr && AcceptsGzip(*encoding);
    return http::Deferred{
        [batcher, variant, end](http::Reply reply, http::ClientGone gone) mutable {
          // The captures are moved onward, so each of these callables can answer only once. If the
          // batcher drops the ticket unserved, the callback is destroyed with it, and the
          // ScrapeEnd it holds ends the scrape.
          batcher->Submit({variant, std::move(gone),
                           [reply = std::move(reply),
                            end = std::move(end)](ScrapeBatcher::Outcome outcome) mutable {
                             reply(ToResponse(std::move(outcome), std::move(end)));
                           }});
        }};
  };
}

}  // namespace tallisk::metrics::exposition
