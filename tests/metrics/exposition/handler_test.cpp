/*
 * Drives the metrics HTTP handler in process, with no socket. A Fixture joins a registry and a
 * fake collector to a handler, Answer resolves the handler's outcome into a response, and Drain
 * plays the server by reading the body and then calling on_finish. That last call is what ends a
 * scrape for the in-flight gauge and the status counters, so the order of Answer, Drain and the
 * next Scrape decides the expected numbers. Tests that need several scrapes pending at once use
 * Waiting, which starts the deferred work itself and stores answers under a mutex. One test talks
 * to ScrapeBatcher directly to see which thread answers.
 */
#include "metrics/exposition/handler.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "metrics/exposition/scrape_batcher.h"
#include "metrics/gunzip.h"
#include "metrics/prometheus.pb.h"
#include "metrics/test_collector.h"

namespace tallisk::metrics::exposition {
namespace {

using testing::FakeCollector;

constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kDelimitedType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

http::Request Get(std::vector<http::Header> headers = {}, std::string method = "GET") {
  return http::Request{std::move(method), "/metrics", "/metrics", "", 11, std::move(headers), ""};
}

// Polls every millisecond for up to ten seconds. The condition runs before the deadline is
// checked, so one that already holds returns without sleeping. It may run many times, so any side
// effect it has is repeated.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The whole body as the server writes it, then the response reported finished.
std::string Drain(http::Response& r) {
  std::string body;
  if (const std::string* text = std::get_if<std::string>(&r.body)) {
    body = *text;
  } else {
    // std::get throws if the body holds neither alternative expected here, which fails the test.
    const http::SharedBody& shared = std::get<http::SharedBody>(r.body);
    for (const auto& piece : shared.Parts()) body += *piece;
    // The announced size must match the bytes the pieces really add up to.
    EXPECT_EQ(body.size(), shared.Size());
  }
  // Called last, as a server would: until then the scrape counts as in flight and its status is
  // not yet in the totals.
  r.on_finish();
  return body;
}

// The line of a text exposition that starts with `series` followed by a space, value only.
std::string ValueIn(const std::string& body, const std::string& series) {
  // The leading newline ties the match to the start of a line, so a HELP or TYPE line naming the
  // series is not taken. The trailing space keeps a series from matching a longer name that begins
  // with it.
  const std::string key = "\n" + series + " ";
  // The added newline lets the very first line match too.
  const std::size_t at = ("\n" + body).find(key);
  if (at == std::string::npos) return "<absent>";
  // `at` indexes the string with the added newline, so one is taken off to index `body`. For body
  // "a 1\n" and series "a", the key has 3 characters and `at` is 0, which gives 2, the position of
  // "1".
  const std::size_t from = at + key.size() - 1;
  return body.substr(from, body.find('\n', from) - from);
}

// The collector's callback captures `this`, so a Fixture must stay where it was built. Members are
// destroyed in reverse order, which means the handler goes before the registry it was made from.
struct Fixture {
  Registry registry;
  std::shared_ptr<FakeCollector> jobs = std::make_shared<FakeCollector>();
  std::shared_ptr<const Desc> desc =
      *NewDesc("veeam_vbr_jobs", "Number of jobs", {"tenant", "status"});
  std::atomic<int> duplicates{0};  // how many repeated series the collector sends
  http::Handler handler;

  Fixture() {
    jobs->descs = {desc};
    // Reads `duplicates` on each gathering, so a test can change it between scrapes. It is atomic
    // because a gathering may run on the batcher's worker thread.
    jobs->collect = [this](MetricSink& s) {
      // Values follow the label order given to NewDesc, tenant then status, although the
      // exposition prints status first.
      s.Send(*desc, ValueType::kGauge, 3, {"acme", "Success"});
      s.Send(*desc, ValueType::kGauge, 1, {"acme", "Failed"});
      // With duplicates at 2 the Failed series is sent three times in all, which makes two
      // repeats.
      for (int i = 0; i < duplicates; ++i) s.Send(*desc, ValueType::kGauge, 1, {"acme", "Failed"});
    };
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(registry.Register(jobs));
    handler = NewHandler(registry);
  }

  // A scrape as the server makes it: the deferred answer, then its body.
  http::Response Answer(const http::Request& request) { return http::Resolve(handler(request)); }

  // Runs a complete scrape, finish included, so by the time it returns the scrape is counted and
  // no longer in flight.
  std::string Scrape() {
    http::Response r = Answer(Get());
    return Drain(r);
  }
};

TEST(Handler, OwnMetricsCountEarlierScrapesAndIncludeTheCurrentOneInFlight) {
  Fixture fx;
  const std::string first = fx.Scrape();
  // The first scrape sees itself in the gauge but not in the counter, and all three status codes
  // are present at 0 before any has occurred.
  EXPECT_NE(first.find("# HELP tallisk_http_scrapes_in_flight Current number of scrapes being "
                       "served.\n# TYPE tallisk_http_scrapes_in_flight gauge\n"
                       "tallisk_http_scrapes_in_flight 1\n"
                       "# HELP tallisk_http_scrapes_total Total number of scrapes by HTTP status "
                       "code.\n# TYPE tallisk_http_scrapes_total counter\n"
                       "tallisk_http_scrapes_total{code=\"200\"} 0\n"
                       "tallisk_http_scrapes_total{code=\"500\"} 0\n"
                       "tallisk_http_scrapes_total{code=\"503\"} 0\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(ValueIn(fx.Scrape(), "tallisk_http_scrapes_total{code=\"200\"}"), "1");

  // Two scrapes in progress see each other.
  http::Response open = fx.Answer(Get());
  // `open` has been answered but not drained, so it still counts as in flight next to this scrape.
  const std::string overlapping = fx.Scrape();
  EXPECT_EQ(ValueIn(overlapping, "tallisk_http_scrapes_in_flight"), "2");
  // The two finished scrapes are counted; `open` and the current one are not, as neither has
  // finished.
  EXPECT_EQ(ValueIn(overlapping, "tallisk_http_scrapes_total{code=\"200\"}"), "2");
  Drain(open);
  const std::string after = fx.Scrape();
  EXPECT_EQ(ValueIn(after, "tallisk_http_scrapes_in_flight"), "1");
  // Four have finished by now: the first, the one made inside the earlier expectation, the
  // overlapping one and `open`.
  EXPECT_EQ(ValueIn(after, "tallisk_http_scrapes_total{code=\"200\"}"), "4");
}

TEST(Handler, AnswersInTheNegotiatedFormat) {
  struct Case {
    std::vector<http::Header> headers;
    const char* type;
  };
  // Written without spaces after the semicolons, while the expected types have them: the answer
  // carries the handler's own spelling, not an echo of the request.
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";
  // Header names match in any case, and no Accept header means text. In the last case two Accept
  // headers are sent and the first decides.
  const Case cases[] = {
      {{}, kTextType},
      {{{"Accept", "*/*"}}, kTextType},
      {{{"accept", proto + ";encoding=delimited"}}, kDelimitedType},
      {{{"Accept", proto + ";encoding=text"}},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text"},
      {{{"Accept", proto + ";encoding=compact-text"}},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text"},
      {{{"Accept", "text/plain"}, {"Accept", proto + ";encoding=delimited"}}, kTextType},
  };
  for (const Case& c : cases) {
    Fixture fx;
    http::Response r = fx.Answer(Get(c.headers));
    EXPECT_EQ(r.status, 200);
    ASSERT_NE(http::FirstHeader(r.headers, "Content-Type"), nullptr);
    EXPECT_EQ(*http::FirstHeader(r.headers, "Content-Type"), c.type);
    EXPECT_EQ(http::FirstHeader(r.headers, "Content-Encoding"), nullptr);
    const std::string body = Drain(r);
    // A string_view makes the comparisons below compare characters; comparing two const char*
    // would compare addresses.
    const std::string_view type = c.type;
    if (type == kTextType) {
      EXPECT_TRUE(body.starts_with("# HELP tallisk_http_scrapes_in_flight")) << body;
      // Failed comes before Success although the collector sends them the other way round, so this
      // also checks that samples are sorted.
      EXPECT_NE(body.find("veeam_vbr_jobs{status=\"Failed\",tenant=\"acme\"} 1\n"
                          "veeam_vbr_jobs{status=\"Success\",tenant=\"acme\"} 3\n"),
                std::string::npos);
    } else if (type == kDelimitedType) {
      // In the delimited format each message follows its own length, written as a varint.
      google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                static_cast<int>(body.size()));
      std::vector<std::string> names;
      while (!in.ExpectAtEnd()) {
        std::uint32_t size = 0;
        ASSERT_TRUE(in.ReadVarint32(&size));
        // Parsing reads on to the end of the stream or the current limit, so without this limit
        // the first family would swallow the bytes of the following ones.
        auto limit = in.PushLimit(static_cast<int>(size));
        io::prometheus::client::MetricFamily f;
        ASSERT_TRUE(f.ParseFromCodedStream(&in));
        // Lifts the limit again so that the next length can be read.
        in.PopLimit(limit);
        names.push_back(f.name());
      }
      // Comparing whole vectors pins the order of the families as well as their presence.
      EXPECT_EQ(names, (std::vector<std::string>{"tallisk_http_scrapes_in_flight",
                                                 "tallisk_http_scrapes_total", "veeam_vbr_jobs"}));
    } else {
      EXPECT_TRUE(body.starts_with("name: \"tallisk_http_scrapes_in_flight\"")) << body;
      EXPECT_NE(body.find("value: \"Success\""), std::string::npos);
    }
  }
}

TEST(Handler, CompressesWithGzipOnlyWhenTheFirstAcceptEncodingListsIt) {
  // The match on "gzip" is case-sensitive, a low q value does not rule it out, and a second
  // Accept-Encoding header is ignored.
  const struct {
    std::vector<http::Header> headers;
    bool gzip;
  } cases[] = {
      {{{"Accept-Encoding", "gzip, deflate"}}, true},
      {{{"accept-encoding", "br, gzip;q=0.1"}}, true},
      {{{"Accept-Encoding", "deflate"}}, false},
      {{{"Accept-Encoding", "GZIP"}}, false},
      {{{"Accept-Encoding", "identity"}, {"Accept-Encoding", "gzip"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    Fixture fx;
    http::Response r = fx.Answer(Get(c.headers));
    const std::string* encoding = http::FirstHeader(r.headers, "Content-Encoding");
    const std::string body = Drain(r);
    if (c.gzip) {
      ASSERT_NE(encoding, nullptr);
      EXPECT_EQ(*encoding, "gzip");
      const auto plain = testing::Gunzip(body);
      ASSERT_TRUE(plain);
      EXPECT_TRUE(plain->starts_with("# HELP tallisk_http_scrapes_in_flight"));
      // Checking the very last line as well as the first shows that the compressed stream was not
      // cut short.
      EXPECT_TRUE(plain->ends_with("veeam_vbr_jobs{status=\"Success\",tenant=\"acme\"} 3\n"));
    } else {
      EXPECT_EQ(encoding, nullptr);
      EXPECT_TRUE(body.starts_with("# HELP"));
    }
  }
}

TEST(Handler, GatheringErrorAnswers500InPlainTextAndIsCounted) {
  // A single error is printed bare; from two on, a count line comes first and each error gets a "*
  // " bullet.
  const struct {
    int duplicates;
    std::string body;
  } cases[] = {
      {1,
       "An error has occurred while serving metrics:\n\n"
       "collected metric veeam_vbr_jobs{status=\"Failed\",tenant=\"acme\"} was collected before "
       "with the same name and label values\n"},
      {2,
       "An error has occurred while serving metrics:\n\n"
       "2 error(s) occurred:\n"
       "* collected metric veeam_vbr_jobs{status=\"Failed\",tenant=\"acme\"} was collected before "
       "with the same name and label values\n"
       "* collected metric veeam_vbr_jobs{status=\"Failed\",tenant=\"acme\"} was collected before "
       "with the same name and label values\n"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.duplicates = c.duplicates;
    // Asks for both gzip and protobuf to show that an error answer uses neither.
    http::Response r = fx.Answer(Get({{"Accept-Encoding", "gzip"},
                                      {"Accept",
                                       "application/vnd.google.protobuf;proto=io."
                                       "prometheus.client.MetricFamily;encoding=delimited"}}));
    EXPECT_EQ(r.status, 500);
    // Exactly two headers also means that there is no Content-Encoding.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(*http::FirstHeader(r.headers, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*http::FirstHeader(r.headers, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(Drain(r), c.body);
    // With the repeats gone the next scrape succeeds, and its body shows how the failed one was
    // counted.
    fx.duplicates = 0;
    const std::string next = fx.Scrape();
    EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_total{code=\"500\"}"), "1");
    EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_total{code=\"200\"}"), "0");
    // Only the current scrape is in flight, so the failed one was released too.
    EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_in_flight"), "1");
  }
}

TEST(Handler, HeadRunsEveryCollectorAndIsCounted) {
  Fixture fx;
  http::Response r = fx.Answer(Get({}, "HEAD"));
  // Already 1 before on_finish: the gathering belongs to the answer and does not wait for a body
  // to be read.
  EXPECT_EQ(fx.jobs->collected, 1);
  EXPECT_EQ(*http::FirstHeader(r.headers, "Content-Type"), kTextType);
  r.on_finish();  // the server never pulls a HEAD body
  EXPECT_EQ(ValueIn(fx.Scrape(), "tallisk_http_scrapes_total{code=\"200\"}"), "1");
}

TEST(Handler, ClientLeavingMidBodyIsCountedWithTheStatusSent) {
  for (const char* encoding : {"identity", "gzip"}) {
    Fixture fx;
    {
      // The server drops the body when the write fails, and reports the response finished.
      http::Response r = fx.Answer(Get({{"Accept-Encoding", encoding}}));
      // Replaces the body before on_finish, so the scrape must be counted without its body being
      // there.
      r.body = std::string();
      r.on_finish();
    }
    {
      // The deferred work is never started. The inner block matters, because its end destroys the
      // outcome before the next scrape looks at the counters.
      http::HandlerOutcome dropped = fx.handler(Get({{"Accept-Encoding", encoding}}));
      // Dropped without on_finish: the scrape still ends.
    }
    const std::string next = fx.Scrape();
    // One scrape lost its body and one was dropped unstarted; both count as 200.
    EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_total{code=\"200\"}"), "2") << encoding;
    EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_in_flight"), "1") << encoding;
  }
}

// The piece of the largest family as a body carries it.
std::shared_ptr<const std::string> LargestPiece(const http::Response& r) {
  std::shared_ptr<const std::string> largest;
  for (const auto& piece : std::get<http::SharedBody>(r.body).Parts()) {
    // On equal sizes the earlier piece stays. The result is null if the body has no parts.
    if (!largest || piece->size() > largest->size()) largest = piece;
  }
  return largest;
}

// A family reused from an earlier gathering is one piece that every body shares: the bodies
// carry the same text, not a copy of it.
TEST(Handler, LargeFamilyReusedIsSharedByTheBodies) {
  // Indexed by `reused`: slot 0 holds the text gathered afresh, slot 1 the text from a reused
  // family. The loop runs the fresh case first so that slot 0 can serve as the reference.
  std::string jobs_text[2];
  for (bool reused : {false, true}) {
    Fixture fx;
    fx.jobs->collect = [&fx](MetricSink& s) {
      for (int i = 0; i < 20000; ++i) {
        s.Send(*fx.desc, ValueType::kGauge, i, {"tenant-" + std::to_string(i), "Success"});
      }
    };
    // A generation that stays the same tells the registry that the collector's samples have not
    // changed, so the second scrape need not collect again.
    if (reused) fx.jobs->generation = [] { return 1; };
    // Holding the first piece keeps its memory from being freed, so equal pointers on the second
    // scrape cannot come from a recycled address.
    std::shared_ptr<const std::string> first;
    for (int scrape = 0; scrape < 2; ++scrape) {
      http::Response r = fx.Answer(Get());
      std::shared_ptr<const std::string> largest = LargestPiece(r);
      if (scrape == 0) first = largest;
      if (reused && scrape == 1) {
        EXPECT_EQ(largest.get(), first.get());
      }
      const std::string body = Drain(r);
      EXPECT_NE(body.find("veeam_vbr_jobs{status=\"Success\",tenant=\"tenant-19999\"} 19999\n"),
                std::string::npos);
      EXPECT_NE(ValueIn(body, "tallisk_http_scrapes_total{code=\"200\"}"), "<absent>");
      // Cuts off the handler's own metrics, whose values change from scrape to scrape.
      const std::string jobs = body.substr(body.find("# HELP veeam_vbr_jobs"));
      // Skips only the very first scrape of the fresh case, when slot 0 is still empty.
      if (reused || scrape == 1) {
        EXPECT_EQ(jobs, jobs_text[0]) << reused << scrape;
      }
      jobs_text[reused] = jobs;
    }
    EXPECT_EQ(fx.jobs->collected, reused ? 1 : 2);
  }
}

TEST(Handler, ConcurrentScrapesAreAllCounted) {
  Fixture fx;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        // Odd rounds ask for gzip and even ones send an empty value, so both encodings run side by
        // side.
        http::Response r = fx.Answer(Get({{"Accept-Encoding", k % 2 ? "gzip" : ""}}));
        Drain(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string next = fx.Scrape();
  // Four threads make 25 scrapes each; the scrape that reads the total is not yet in it.
  EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_total{code=\"200\"}"), "100");
  EXPECT_EQ(ValueIn(next, "tallisk_http_scrapes_in_flight"), "1");
}

// Scrapes whose answers are pending; each is resolved when its Reply is called.
struct Waiting {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<http::Response> answers;  // guarded by mutex

  // Starts the work without waiting for its answer. The call can still block, since a scrape that
  // finds the batcher idle after a quick gathering may gather on the calling thread. The reply
  // captures `this`, so the Waiting must outlive pending answers.
  void Start(Fixture& fx, const std::function<bool()>& gone = {}) {
    http::HandlerOutcome r = fx.handler(Get());
    ASSERT_TRUE(std::holds_alternative<http::Deferred>(r));
    std::get<http::Deferred>(r).work(
        [this](http::Response&& answer) {
          std::lock_guard lock(mutex);
          answers.push_back(std::move(answer));
          changed.notify_all();
        },
        gone ? gone : [] { return false; });
  }
  bool AwaitCount(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate looks at the count, so answers that came before the wait are not missed.
    // Returns false after ten seconds.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() >= n; });
  }
};

// Cold, the first gathering runs on the worker; warm (after a quick one), on the thread of the
// scrape that found the batcher idle. Either way the scrapes that arrive meanwhile share one
// gathering that starts after they arrived.
TEST(Handler, ScrapesArrivingDuringAGatheringShareTheNextOne) {
  for (const bool warm : {false, true}) {
    Fixture fx;
    if (warm) fx.Scrape();
    const int before = fx.jobs->collected.load();
    std::mutex gate;
    std::atomic<int> value{1};
    // Taken before any scrape starts, so the next gathering is sure to stop at the gate.
    std::unique_lock hold(gate);
    fx.jobs->collect = [&](MetricSink& s) {
      const int seen = value.load();  // what the caches hold as this gathering starts
      std::lock_guard pass(gate);     // the first gathering waits here while more scrapes arrive
      s.Send(*fx.desc, ValueType::kGauge, seen, {"acme", "Success"});
    };
    Waiting waiting;
    // Needs its own thread: when warm, the gathering runs inside Start and would block on the gate
    // that this thread holds.
    std::thread first([&] { waiting.Start(fx); });
    // Waits until the first gathering is under way; scrapes started sooner could still become part
    // of it.
    ASSERT_TRUE(Eventually([&] { return fx.jobs->collected.load() == before + 1; })) << warm;
    for (int i = 0; i < 5; ++i) waiting.Start(fx);
    value = 2;  // what the caches hold after the five arrived
    hold.unlock();
    ASSERT_TRUE(waiting.AwaitCount(6)) << warm;
    first.join();
    // Six scrapes cost two gatherings, one for the first and one shared by the other five.
    EXPECT_EQ(fx.jobs->collected.load(), before + 2) << warm;
    for (std::size_t i = 0; i < waiting.answers.size(); ++i) {
      const std::string body = Drain(waiting.answers[i]);
      // The first gathering read the value before the gate, so it reports 1. It is answered before
      // the shared gathering starts, which puts it at index 0.
      EXPECT_EQ(ValueIn(body, "veeam_vbr_jobs{status=\"Success\",tenant=\"acme\"}"),
                i == 0 ? "1" : "2")
          << warm << i;
    }
  }
}

// Which thread answers a lone scrape: the worker for the first gathering and after one that took
// longer than the limit, the scrape's own after a quick one.
TEST(ScrapeBatcher, ServesALoneScrapeInlineOnlyAfterAQuickGathering) {
  struct Case {
    std::chrono::nanoseconds limit;
    bool inline_after;
  };
  // An hour is a limit that no gathering here reaches, while any gathering takes longer than zero
  // nanoseconds.
  for (const Case c :
       {Case{std::chrono::hours(1), true}, Case{std::chrono::nanoseconds(0), false}}) {
    Registry registry;
    ScrapeBatcher batcher(registry, c.limit);
    // Submits one scrape and blocks until it is answered, so scrapes from this helper never
    // overlap.
    const auto answered_on = [&] {
      std::promise<std::thread::id> on;
      std::future<std::thread::id> got = on.get_future();
      batcher.Submit({{}, {}, [&](const ScrapeBatcher::Outcome& outcome) {
                        EXPECT_EQ(outcome.status, 200);
                        on.set_value(std::this_thread::get_id());
                      }});
      return got.get();
    };
    const std::thread::id self = std::this_thread::get_id();
    EXPECT_NE(answered_on(), self) << "first gathering, limit " << c.limit.count();
    if (c.inline_after) {
      // The worker marks itself done just after answering; a scrape before that still queues.
      ASSERT_TRUE(Eventually([&] { return answered_on() == self; }));
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(answered_on() == self, c.inline_after) << "limit " << c.limit.count();
    }
  }
}

TEST(Handler, ScrapeWhoseClientLeftIsNotGathered) {
  Fixture fx;
  Waiting waiting;
  // This client has already left when its scrape is submitted.
  waiting.Start(fx, [] { return true; });
  waiting.Start(fx);
  ASSERT_TRUE(waiting.AwaitCount(1));
  // Two scrapes were started but only the second, whose client is still there, led to a gathering.
  EXPECT_EQ(fx.jobs->collected.load(), 1);
  EXPECT_EQ(waiting.answers.size(), 1u);
}

}  // namespace
}  // namespace tallisk::metrics::exposition
