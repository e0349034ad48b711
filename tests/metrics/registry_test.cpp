/*
 * Checks the registry from registration through gathering to encoded bodies. Fake collectors
 * describe their families and send samples from a lambda; Gather sorts, merges and validates them,
 * and the tests compare the resulting text or error message. The later tests are about reuse: a
 * collector or piece reports a generation, and while that stays the same the registry can serve
 * what it gathered earlier. They count how often collecting ran and compare bodies with those of a
 * registry that gathers afresh. Where data and generation change under concurrent readers, the
 * data has to change first.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "every_body.h"
#include "gunzip.h"
#include "metrics/body_encoder.h"
#include "metrics/encoding_memo.h"
#include "metrics/piece_collector.h"
#include "metrics/proto_format.h"
#include "test_collector.h"

namespace tallisk::metrics {
namespace {

using testing::FakeCollector;
using testing::FakePieced;
using testing::RawDesc;
using testing::Text;

// Without a collect function the collector only describes its families, which is enough where
// registration alone is tested.
std::shared_ptr<FakeCollector> With(std::vector<std::shared_ptr<const Desc>> descs,
                                    std::function<void(MetricSink&)> collect = {}) {
  auto c = std::make_shared<FakeCollector>();
  c->descs = std::move(descs);
  c->collect = std::move(collect);
  return c;
}

TEST(NewDesc, RefusesInvalidNamesAndLabels) {
  struct Case {
    const char* what;
    // Filled in directly, so that an invalid descriptor can exist and reach a registry without
    // passing NewDesc.
    Desc desc;
  };
  const Case cases[] = {
      {"empty name", {"", "h", {}, {}}},
      {"name starting with a digit", {"1abc", "h", {}, {}}},
      {"name with a dash", {"a-b", "h", {}, {}}},
      {"reserved label name", {"m", "h", {"__name"}, {}}},
      {"label name with a colon", {"m", "h", {"a:b"}, {}}},
      {"empty label name", {"m", "h", {""}, {}}},
      {"repeated variable label", {"m", "h", {"a", "a"}, {}}},
      {"variable label repeated as constant", {"m", "h", {"a"}, {{"a", "x"}}}},
      {"constant value not UTF-8", {"m", "h", {}, {{"a", "\xc3("}}}},
  };
  for (const Case& c : cases) {
    // Both ways in must refuse it: NewDesc, and Register when it is handed a descriptor made by
    // other means.
    EXPECT_FALSE(NewDesc(c.desc.name, c.desc.help, c.desc.variable_labels, c.desc.const_labels))
        << c.what;
    Registry r;
    EXPECT_FALSE(r.Register(With({std::make_shared<const Desc>(c.desc)}))) << c.what;
  }
  // A colon is allowed in metric names though not in label names, one leading underscore is fine
  // where two are refused, and constant values may hold non-ASCII text.
  EXPECT_TRUE(NewDesc("ns:metric_1", "h", {"_a", "b1"}, {{"c", "ü"}}));
}

TEST(Registry, RefusesConflictingCollectorsAndKeepsItsMembership) {
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<const Desc>> descs;
  };
  // Every case starts with this descriptor registered. The cases that conflict on help or label
  // names use c="2", so that their constant labels alone would be acceptable.
  const auto kept = RawDesc("kept", "help", {"a"}, {{"c", "1"}});
  const Case cases[] = {
      {"no descriptors", {}},
      {"null descriptor", {nullptr}},
      {"descriptor repeated within the collector", {RawDesc("fresh"), RawDesc("fresh")}},
      {"same name and constant labels as a registered one",
       {RawDesc("kept", "help", {"a"}, {{"c", "1"}})}},
      {"the very same descriptor again", {kept}},
      {"same name, other help", {RawDesc("kept", "other", {"a"}, {{"c", "2"}})}},
      {"same name, other label names", {RawDesc("kept", "help", {"b"}, {{"c", "2"}})}},
      {"valid one followed by an invalid one", {RawDesc("fresh"), RawDesc("bad name")}},
  };
  for (const Case& c : cases) {
    Registry r;
    ASSERT_TRUE(r.Register(
        With({kept}, [&](MetricSink& s) { s.Send(*kept, ValueType::kGauge, 1, {"x"}); })));
    // This collector would send fresh if any part of it had been kept. The unchanged output thus
    // shows that refusal is all or nothing, even where a valid descriptor comes before the bad
    // one.
    auto rejected = With(c.descs, [](MetricSink& s) {
      static const auto kFresh = RawDesc("fresh");
      s.Send(*kFresh, ValueType::kGauge, 2);
    });
    EXPECT_FALSE(r.Register(rejected)) << c.what;
    auto gathered = r.Gather();
    ASSERT_TRUE(gathered) << c.what << ": " << gathered.error().message;
    EXPECT_EQ(Text(*gathered), "# HELP kept help\n# TYPE kept gauge\nkept{a=\"x\",c=\"1\"} 1\n")
        << c.what;
    EXPECT_EQ(rejected->collected, 0) << c.what;
  }
  Registry r;
  EXPECT_FALSE(r.Register(nullptr));
}

TEST(Registry, GatherSortsFamiliesByNameAndSamplesByLabelValuesInNameOrder) {
  Registry r;
  auto jobs = *NewDesc("veeam_vbr_jobs", "Number of jobs", {"tenant", "status"});
  auto alpha = *NewDesc("alpha", "first", {});
  auto empty = *NewDesc("empty_family", "never sampled", {});
  // Samples are sent out of order and veeam_vbr_jobs is registered before alpha, so neither order
  // can pass for the sorted one. Label names are sorted first, which makes status the leading key
  // although tenant is declared first: the sample {"a", ""} comes out on top for its empty status.
  // A family without samples does not appear in the output.
  ASSERT_TRUE(r.Register(With({jobs, empty}, [&](MetricSink& s) {
    s.Send(*jobs, ValueType::kGauge, 2, {"b-corp", "Warning"});
    s.Send(*jobs, ValueType::kGauge, 1, {"b-corp", "Failed"});
    s.Send(*jobs, ValueType::kGauge, 5, {"a-corp", "Warning"});
    s.Send(*jobs, ValueType::kGauge, 3, {"", "Success"});
    s.Send(*jobs, ValueType::kGauge, 4, {"a-corp", "Failed"});
    s.Send(*jobs, ValueType::kGauge, 6, {"a", ""});
  })));
  ASSERT_TRUE(
      r.Register(With({alpha}, [&](MetricSink& s) { s.Send(*alpha, ValueType::kCounter, 7); })));
  auto g = r.Gather();
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(Text(*g),
            "# HELP alpha first\n# TYPE alpha counter\nalpha 7\n"
            "# HELP veeam_vbr_jobs Number of jobs\n# TYPE veeam_vbr_jobs gauge\n"
            "veeam_vbr_jobs{status=\"\",tenant=\"a\"} 6\n"
            "veeam_vbr_jobs{status=\"Failed\",tenant=\"a-corp\"} 4\n"
            "veeam_vbr_jobs{status=\"Failed\",tenant=\"b-corp\"} 1\n"
            "veeam_vbr_jobs{status=\"Success\",tenant=\"\"} 3\n"
            "veeam_vbr_jobs{status=\"Warning\",tenant=\"a-corp\"} 5\n"
            "veeam_vbr_jobs{status=\"Warning\",tenant=\"b-corp\"} 2\n");
}

TEST(Registry, DescriptorsSharingANameMergeIntoOneFamily) {
  Registry r;
  auto east = *NewDesc("requests", "Requests.", {"path"}, {{"zone", "east"}});
  auto west = *NewDesc("requests", "Requests.", {"path"}, {{"zone", "west"}});
  // west is registered first, yet for path /a the east sample leads: constant labels take part in
  // the sort at their place by name, here after path.
  ASSERT_TRUE(r.Register(
      With({west}, [&](MetricSink& s) { s.Send(*west, ValueType::kCounter, 1, {"/a"}); })));
  ASSERT_TRUE(r.Register(With({east}, [&](MetricSink& s) {
    s.Send(*east, ValueType::kCounter, 2, {"/b"});
    s.Send(*east, ValueType::kCounter, 3, {"/a"});
  })));
  auto g = r.Gather();
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(Text(*g),
            "# HELP requests Requests.\n# TYPE requests counter\n"
            "requests{path=\"/a\",zone=\"east\"} 3\n"
            "requests{path=\"/a\",zone=\"west\"} 1\n"
            "requests{path=\"/b\",zone=\"east\"} 2\n");
}

// One object's families sent in a row share a label block; the families must read exactly as if
// each had its own: sorted on their own, compacted, and ordered by comparison when a shared value
// holds 0x00. The values come from buffers rewritten for every object, as collectors format them.
TEST(Registry, FamiliesSentInARowShareLabelsAndReadAsIfApart) {
  // first and second declare the same labels in opposite order, so their blocks agree once sorted
  // by name; one has fewer labels and needs a block of its own.
  auto first = *NewDesc("first", "h", {"b", "a"});
  auto second = *NewDesc("second", "h", {"a", "b"});
  auto one = *NewDesc("one", "h", {"a"});
  using Rows = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Rows rows;  // (a, b) of each object
  };
  // By value, "a" sorts before "a\0". If blocks were compared as bytes with a 0x00 after each
  // value, the first object would read a 00 01 00 and the second a 00 00 00, which puts them the
  // other way round.
  const Case cases[] = {
      {"objects out of order", {{"m", "2"}, {"c", "9"}, {"x", ""}, {"d", "1"}, {"a", "zz"}}},
      {"values whose blocks order otherwise than the values",
       {{"a", std::string("\x01")}, {std::string("a\0", 2), ""}, {"b", "b"}}},
  };
  for (const Case& c : cases) {
    auto gather = [&](bool in_a_row) {
      // Shared by the sends on purpose: each one overwrites them, so a registry that kept the
      // views instead of copying the text would read another object's values.
      std::string a, b;
      auto send = [&](MetricSink& s, const std::shared_ptr<const Desc>& d, std::size_t i) {
        a.assign(c.rows[i].first);
        b.assign(c.rows[i].second);
        // Puts the two values in the order in which the descriptor declares its labels.
        const std::string_view values[] = {d == first ? b : a, d == first ? a : b};
        // Passes only the first element, as this descriptor has a single label.
        if (d == one) return s.Send(*d, ValueType::kGauge, static_cast<double>(i), {values, 1});
        s.Send(*d, ValueType::kGauge, static_cast<double>(i), values);
      };
      Registry r;
      EXPECT_TRUE(r.Register(With({first, second, one}, [&](MetricSink& s) {
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
          // In a row, the three families of one object follow each other, which is what allows
          // sharing. In the other order consecutive sends belong to different objects, and one
          // comes between first and second, so there is nothing in a row to share.
          if (in_a_row) {
            for (const auto& d : {first, second, one}) send(s, d, i);
          }
        }
        if (in_a_row) return;
        for (const auto& d : {first, one, second}) {
          for (std::size_t i = 0; i < c.rows.size(); ++i) send(s, d, i);
        }
      })));
      return r.Gather();
    };
    auto shared = gather(true);
    auto apart = gather(false);
    ASSERT_TRUE(shared && apart) << c.what << (shared ? apart : shared).error().message;
    EXPECT_EQ(Text(*shared), Text(*apart)) << c.what;
    std::size_t once = 0;
    // An object needs one block for first and second, with one extra byte per value, and a smaller
    // one for the family with label a only. The object ("m", "2") takes 1 + 1 + 2 + 1 + 1 = 6
    // bytes, and the five objects of the first case take 30; a separate block for each family
    // would make that 50.
    for (const auto& [a, b] : c.rows) once += a.size() + b.size() + 2 + a.size() + 1;
    EXPECT_EQ(shared->label_text.size(), once) << c.what;
  }
}

// One bad sample costs the whole gathering, so a caller gets either consistent families or an
// error. Messages name a series as it would be printed, with labels in name order and quotes
// escaped, so that it can be found in the output.
TEST(Registry, InconsistentSamplesFailTheWholeGathering) {
  auto jobs = *NewDesc("jobs", "h", {"tenant", "status"});
  auto other = *NewDesc("other", "h", {});
  auto stray = *NewDesc("stray", "h", {});
  struct Case {
    const char* what;
    std::function<void(MetricSink&)> collect;
    std::string error;
  };
  const Case cases[] = {
      {"repeated series",
       [&](MetricSink& s) {
         s.Send(*jobs, ValueType::kGauge, 1, {"t\"1", "ok"});
         s.Send(*jobs, ValueType::kGauge, 2, {"t\"1", "ok"});
       },
       "collected metric jobs{status=\"ok\",tenant=\"t\\\"1\"} was collected before with the same "
       "name and label values"},
      {"repeated series among samples sent in order",
       [&](MetricSink& s) {
         // Samples that arrive sorted may need no sorting, and the repeat must be noticed all the
         // same.
         s.Send(*jobs, ValueType::kGauge, 1, {"a", "ok"});
         s.Send(*jobs, ValueType::kGauge, 2, {"b", "ok"});
         s.Send(*jobs, ValueType::kGauge, 3, {"b", "ok"});
       },
       "collected metric jobs{status=\"ok\",tenant=\"b\"} was collected before with the same "
       "name and label values"},
      {"type differs from the family's",
       [&](MetricSink& s) {
         s.Send(*jobs, ValueType::kGauge, 1, {"a", "ok"});
         s.Send(*jobs, ValueType::kCounter, 2, {"b", "ok"});
       },
       "collected metric \"jobs\" as counter, but its family is a gauge"},
      {"too few label values", [&](MetricSink& s) { s.Send(*jobs, ValueType::kGauge, 1, {"a"}); },
       "collected metric \"jobs\" with 1 label values, but its descriptor has 2 label names"},
      {"label value not UTF-8",
       [&](MetricSink& s) {
         // These bytes encode the surrogate U+D800, which has the shape of a three-byte character
         // but is excluded from UTF-8.
         s.Send(*jobs, ValueType::kGauge, 1, {"a", "\xed\xa0\x80"});
       },
       "collected metric \"jobs\" with a value of label \"status\" that is not valid UTF-8"},
      {"unregistered descriptor", [&](MetricSink& s) { s.Send(*stray, ValueType::kGauge, 1); },
       "collected metric \"stray\" with a descriptor that is not registered"},
      {"two problems",
       [&](MetricSink& s) {
         // The first problem does not end the gathering: both are reported, in the order sent,
         // under a heading with their number.
         s.Send(*stray, ValueType::kGauge, 1);
         s.Send(*other, ValueType::kGauge, 1, {"x"});
       },
       "2 error(s) occurred:\n"
       "* collected metric \"stray\" with a descriptor that is not registered\n"
       "* collected metric \"other\" with 1 label values, but its descriptor has 0 label names"},
  };
  for (const Case& c : cases) {
    Registry r;
    ASSERT_TRUE(r.Register(With({jobs, other}, c.collect)));
    auto g = r.Gather();
    ASSERT_FALSE(g) << c.what;
    EXPECT_EQ(g.error().message, c.error) << c.what;
  }
}

TEST(Registry, HistogramSamplesFollowTheSampleRulesAndTheirOwn) {
  auto lat = *NewDesc("lat", "h", {"op"});
  auto le = *NewDesc("with_le", "h", {"le"});
  auto lat_count = *NewDesc("lat_count", "h", {});
  const double bounds[] = {0.1, 1};
  const std::uint64_t counts[] = {1, 3};
  // One observation is at or below 0.1, three are at or below 1 and there are four in total, so
  // the last one lies in +Inf only.
  const HistogramValue good{bounds, counts, 2.5, 4};
  // Lets a case vary bounds, counts or total while the sum stays 0, as none of the rules tested
  // here concerns the sum.
  auto hist = [](std::span<const double> b, std::span<const std::uint64_t> c, std::uint64_t n) {
    return HistogramValue{b, c, 0, n};
  };
  const double descending[] = {1, 0.1}, repeated[] = {1, 1}, with_nan[] = {0.1, NAN},
               with_inf[] = {0.1, INFINITY};
  const std::uint64_t decreasing[] = {3, 1}, one[] = {1};
  struct Case {
    const char* what;
    std::function<void(MetricSink&)> collect;
    std::string error;
  };
  const Case cases[] = {
      {"gauge then histogram in one family",
       [&](MetricSink& s) {
         s.Send(*lat, ValueType::kGauge, 1, {"a"});
         s.SendHistogram(*lat, good, {"b"});
       },
       "collected metric \"lat\" as histogram, but its family is a gauge"},
      {"histogram then counter in one family",
       [&](MetricSink& s) {
         s.SendHistogram(*lat, good, {"a"});
         s.Send(*lat, ValueType::kCounter, 1, {"b"});
       },
       "collected metric \"lat\" as counter, but its family is a histogram"},
      {"histogram type without buckets",
       [&](MetricSink& s) { s.Send(*lat, ValueType::kHistogram, 1, {"a"}); },
       "collected metric \"lat\" as a histogram without its buckets"},
      {"repeated series",
       [&](MetricSink& s) {
         s.SendHistogram(*lat, good, {"a"});
         s.SendHistogram(*lat, good, {"a"});
       },
       "collected metric lat{op=\"a\"} was collected before with the same name and label values"},
      {"wrong number of label values", [&](MetricSink& s) { s.SendHistogram(*lat, good); },
       "collected metric \"lat\" with 0 label values, but its descriptor has 1 label names"},
      {"label value not UTF-8", [&](MetricSink& s) { s.SendHistogram(*lat, good, {"\xff"}); },
       "collected metric \"lat\" with a value of label \"op\" that is not valid UTF-8"},
      {"label le", [&](MetricSink& s) { s.SendHistogram(*le, good, {"x"}); },
       "collected histogram \"with_le\" has a label \"le\", which histograms reserve for their "
       "buckets"},
      {"fewer counts than bounds",
       [&](MetricSink& s) { s.SendHistogram(*lat, hist(bounds, one, 4), {"a"}); },
       "collected histogram \"lat\" has 1 cumulative counts for 2 bucket bounds"},
      {"descending bounds",
       [&](MetricSink& s) { s.SendHistogram(*lat, hist(descending, counts, 4), {"a"}); },
       "collected histogram \"lat\" has bucket bounds that do not ascend strictly below +Inf"},
      {"repeated bound",
       [&](MetricSink& s) { s.SendHistogram(*lat, hist(repeated, counts, 4), {"a"}); },
       "collected histogram \"lat\" has bucket bounds that do not ascend strictly below +Inf"},
      {"NaN bound", [&](MetricSink& s) { s.SendHistogram(*lat, hist(with_nan, counts, 4), {"a"}); },
       "collected histogram \"lat\" has bucket bounds that do not ascend strictly below +Inf"},
      {"+Inf bound",
       [&](MetricSink& s) { s.SendHistogram(*lat, hist(with_inf, counts, 4), {"a"}); },
       "collected histogram \"lat\" has bucket bounds that do not ascend strictly below +Inf"},
      {"decreasing counts",
       [&](MetricSink& s) { s.SendHistogram(*lat, hist(bounds, decreasing, 4), {"a"}); },
       "collected histogram \"lat\" has cumulative counts that decrease or exceed its count"},
      {"count below the last bucket",
       [&](MetricSink& s) { s.SendHistogram(*lat, hist(bounds, counts, 2), {"a"}); },
       "collected histogram \"lat\" has cumulative counts that decrease or exceed its count"},
      {"another family named like its series",
       [&](MetricSink& s) {
         // A histogram lat is written as the series lat_bucket, lat_sum and lat_count, so a
         // separate family with one of these names would make the output ambiguous.
         s.SendHistogram(*lat, good, {"a"});
         s.Send(*lat_count, ValueType::kGauge, 1);
       },
       "collected metric \"lat_count\" collides with histogram \"lat\""},
  };
  for (const Case& c : cases) {
    Registry r;
    // lat_count is registered next to lat in each case, and again in the valid histogram at the
    // end of the test: the collision arises from samples, not from descriptors.
    ASSERT_TRUE(r.Register(With({lat, le, lat_count}, c.collect)));
    auto g = r.Gather();
    ASSERT_FALSE(g) << c.what;
    EXPECT_EQ(g.error().message, c.error) << c.what;
  }

  // No bounds at all is a valid histogram: just the +Inf bucket.
  Registry r;
  ASSERT_TRUE(r.Register(With({lat, lat_count}, [&](MetricSink& s) {
    s.SendHistogram(*lat, {{}, {}, 0.5, 1}, {"a"});
  })));
  auto g = r.Gather();
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(Text(*g),
            "# HELP lat h\n# TYPE lat histogram\n"
            "lat_bucket{op=\"a\",le=\"+Inf\"} 1\nlat_sum{op=\"a\"} 0.5\nlat_count{op=\"a\"} 1\n");
}

TEST(Registry, ConcurrentGatheringsEachSeeEverySample) {
  Registry r;
  auto d = *NewDesc("m", "h", {"i"});
  ASSERT_TRUE(r.Register(With({d}, [&](MetricSink& s) {
    for (int i = 0; i < 200; ++i) s.Send(*d, ValueType::kGauge, i, {std::to_string(i)});
  })));
  std::vector<std::thread> threads;
  // The threads count their successes, and the total is checked once they are joined: 4 threads
  // with 20 gatherings each make 80.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto g = r.Gather();
        if (g && g->families.size() == 1 && g->families[0].samples.size() == 200) ++good;
      }
    });
  }
  // Registration while gathering is safe, too.
  auto late = *NewDesc("late", "h", {});
  // late sends no samples, so the threads see exactly one family whether they gather before or
  // after this call.
  ASSERT_TRUE(r.Register(With({late})));
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
}

// The body a scrape gets in `format`, plain and compressed; both must agree.
std::string EncodedText(Result<Gathered> gathered, Format format) {
  EXPECT_TRUE(gathered) << gathered.error().message;
  // The expectation above only records a failure and goes on, so this return is what keeps a
  // failed result from being dereferenced.
  if (!gathered) return {};
  // One gathering is encoded twice, so a difference between the bodies comes from the encoding and
  // not from a collector that ran again.
  auto shared = std::make_shared<const Gathered>(std::move(*gathered));
  std::string plain = EncodeBody(shared, format, std::nullopt).Joined();
  const std::string compressed =
      EncodeBody(shared, format, std::move(*GzipWriter::Acquire())).Joined();
  EXPECT_EQ(testing::Gunzip(compressed).value_or("(not gzip)"), plain);
  return plain;
}

// Fresh families around reused ones: b_jobs and d_lat come from a collector that tells its
// generation, a_up and c_other from one that does not.
struct ReuseFixture {
  std::shared_ptr<const Desc> up = *NewDesc("a_up", "h", {});
  std::shared_ptr<const Desc> jobs = *NewDesc("b_jobs", "Jobs \"per\" tenant", {"tenant", "job"});
  std::shared_ptr<const Desc> other = *NewDesc("c_other", "h", {"k"});
  std::shared_ptr<const Desc> lat = *NewDesc("d_lat", "h", {"op"});
  // round sets the data, while generation tells the registry whether it changed. Tests move one
  // without the other to tell a reused gathering from a new one.
  int round = 1;
  std::optional<std::uint64_t> generation = 1;
  // The lambda captures this, so a fixture must stay where it was built and not be copied or
  // moved.
  std::shared_ptr<FakeCollector> cached = With({jobs, lat}, [this](MetricSink& s) {
    for (int i = 40; i > 0; --i) {  // out of order
      s.Send(*jobs, ValueType::kGauge, round * i,
             {"t\"" + std::to_string(i % 7), "job\n" + std::to_string(i)});
    }
    const double bounds[] = {0.5, 2};
    // Using round for both the last bucket and the total keeps the histogram valid from round 1
    // on: counts 1 and 1 of 1, then 1 and 2 of 2.
    const std::uint64_t counts[] = {1, static_cast<std::uint64_t>(round)};
    s.SendHistogram(*lat, {bounds, counts, 7.25, static_cast<std::uint64_t>(round)}, {"put"});
  });
  std::shared_ptr<FakeCollector> fresh = With({up, other}, [this](MetricSink& s) {
    // The collector's own call count is the value, so a_up changes with each gathering and a stale
    // one would show.
    s.Send(*up, ValueType::kCounter, fresh->collected);
    s.Send(*other, ValueType::kGauge, 2, {"b"});
    s.Send(*other, ValueType::kGauge, 1, {"a"});
  });
  Registry registry;

  ReuseFixture() {
    // Only cached gets a generation, read anew at each call, so a test can change it at any time
    // by assigning the member.
    cached->generation = [this] { return generation; };
    EXPECT_TRUE(registry.Register(fresh));
    EXPECT_TRUE(registry.Register(cached));
  }

  // What a gathering without reuse gives in `format` for the collectors as they are now.
  std::string Expected(Format format) {
    // Sends the same data through new collectors without a generation, so nothing can be reused
    // and neither of the fixture's call counts moves. a_up takes the current count, which means
    // the body to compare has to be gathered before this is called.
    Registry plain;
    auto again = With({jobs, lat}, cached->collect);
    auto now = With({up, other}, [&](MetricSink& s) {
      s.Send(*up, ValueType::kCounter, fresh->collected);
      s.Send(*other, ValueType::kGauge, 2, {"b"});
      s.Send(*other, ValueType::kGauge, 1, {"a"});
    });
    EXPECT_TRUE(plain.Register(now));
    EXPECT_TRUE(plain.Register(again));
    return EncodedText(plain.Gather(), format);
  }
};

TEST(Registry, ACollectorWithAGenerationIsReusedUntilItChanges) {
  const Format formats[] = {Format::kText, Format::kProtoDelimited, Format::kProtoText,
                            Format::kProtoCompactText};
  ReuseFixture fx;
  for (int scrape = 1; scrape <= 3; ++scrape) {
    for (Format format : formats) {
      const std::string body = EncodedText(fx.registry.Gather(), format);
      EXPECT_EQ(body, fx.Expected(format)) << scrape << " " << static_cast<int>(format);
    }
  }
  // Three scrapes in four formats are 12 gatherings. The cached collector ran for the first of
  // them only, the other one for all 12.
  EXPECT_EQ(fx.cached->collected, 1);
  EXPECT_EQ(fx.fresh->collected, 12);

  // Unchanged generation, changed samples: the earlier gathering is what the registry serves.
  const std::string before = EncodedText(fx.registry.Gather(), Format::kText);
  fx.round = 2;
  // The offset found in the earlier text fits the new one because a_up has two digits in both, 13
  // and then 14. Cutting there leaves out the one family that is expected to differ.
  EXPECT_EQ(Text(*fx.registry.Gather()).substr(before.find("# HELP b_jobs")),
            before.substr(before.find("# HELP b_jobs")));
  EXPECT_EQ(fx.cached->collected, 1);

  // A new generation is collected at the very next gathering, and reused from then on.
  fx.generation = 2;
  for (int scrape = 1; scrape <= 2; ++scrape) {
    for (Format format : formats) {
      const std::string body = EncodedText(fx.registry.Gather(), format);  // before Expected reads
      EXPECT_EQ(body, fx.Expected(format)) << scrape;
    }
  }
  // Eight more gatherings under the new generation add a single collection, whichever format is
  // asked for.
  EXPECT_EQ(fx.cached->collected, 2);

  // Without a generation it is collected every time.
  fx.generation = std::nullopt;
  (void)fx.registry.Gather();
  (void)fx.registry.Gather();
  EXPECT_EQ(fx.cached->collected, 4);
}

// Bodies of a reused gathering hold its encodings, plain and compressed, as shared pieces rather
// than copies of them.
TEST(Registry, BodiesShareTheReusedEncodings) {
  ReuseFixture fx;
  for (bool compressed : {false, true}) {
    auto pieces = [&] {
      auto g = std::make_shared<const Gathered>(std::move(*fx.registry.Gather()));
      std::optional<GzipWriter> gzip;
      if (compressed) gzip.emplace(std::move(*GzipWriter::Acquire()));
      return EncodeBody(g, Format::kText, std::move(gzip)).pieces;
    };
    // Both lists are alive when they are compared, so equal addresses mean the same object and not
    // memory that was used again.
    const auto first = pieces();
    const auto second = pieces();
    std::size_t same = 0;
    for (const auto& a : first) {
      for (const auto& b : second) same += a.get() == b.get() ? 1 : 0;
    }
    EXPECT_EQ(same, 2u) << compressed;  // b_jobs and d_lat, each its own piece
  }
}

// Compressed bodies do not keep the plain encoding they were made from: only a plain body does.
TEST(Registry, OnlyAPlainBodyKeepsThePlainEncoding) {
  ReuseFixture fx;
  auto body = [&](bool compressed) {
    auto g = std::make_shared<const Gathered>(std::move(*fx.registry.Gather()));
    std::optional<GzipWriter> gzip;
    if (compressed) gzip.emplace(std::move(*GzipWriter::Acquire()));
    const std::string joined = EncodeBody(g, Format::kText, std::move(gzip)).Joined();
    // These plain pointers are used after g is gone. They rely on the registry keeping the reused
    // gathering, and its memos with it, in between.
    std::vector<const EncodingMemo*> memos;
    for (const Family& f : g->families) {
      if (f.encodings) memos.push_back(f.encodings.get());
    }
    EXPECT_EQ(memos.size(), 2u);
    return std::pair{compressed ? testing::Gunzip(joined).value_or("(not gzip)") : joined, memos};
  };
  const auto text = static_cast<std::size_t>(Format::kText);
  // The compressed body has to come first. Both gatherings share the memos, so a plain body made
  // earlier would already have filled the slots that are expected to be null here.
  const auto [zipped, zippedMemos] = body(true);
  for (const EncodingMemo* memo : zippedMemos) {
    EXPECT_EQ(memo->slots[text], nullptr);
    EXPECT_NE(memo->deflated[text], nullptr);
  }
  const auto [plain, plainMemos] = body(false);
  // The two gatherings differ in a_up only.
  const auto reused = [](const std::string& all) { return all.substr(all.find("# HELP b_")); };
  EXPECT_EQ(reused(plain), reused(zipped));
  EXPECT_EQ(plain, fx.Expected(Format::kText));
  for (const EncodingMemo* memo : plainMemos) EXPECT_NE(memo->slots[text], nullptr);
}

// Bodies of a registry that reuses unchanged pieces are the bytes of a registry gathering every
// piece afresh, in every format, plain or compressed; only the pieces whose generation moved are
// collected again, and a piece that goes, comes or moves shows at once.
TEST(Registry, APiecedCollectorIsReusedPieceByPieceAndMatchesAFreshGathering) {
  const Format formats[] = {Format::kText, Format::kProtoDelimited, Format::kProtoText,
                            Format::kProtoCompactText};
  auto up = *NewDesc("a_up", "h", {});
  auto pieced = std::make_shared<FakePieced>();
  pieced->data = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
  Registry kept;
  ASSERT_TRUE(kept.Register(With({up}, [&](MetricSink& s) { s.Send(*up, ValueType::kGauge, 1); })));
  ASSERT_TRUE(kept.Register(pieced));
  // Gives a new collector a copy of the data, which leaves the counts in pieced alone. a_up is
  // constant in this test, so whole bodies of the two registries can be compared.
  auto fresh = [&](Format format) {
    Registry r;
    auto again = std::make_shared<FakePieced>();
    again->data = pieced->data;
    EXPECT_TRUE(r.Register(With({up}, [&](MetricSink& s) { s.Send(*up, ValueType::kGauge, 1); })));
    EXPECT_TRUE(r.Register(again));
    return EncodedText(r.Gather(), format);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::map<std::uint64_t, int> collected;  // by piece, over all the scrapes so far
    bool shows = true;                       // false: the output stays as it was
  };
  // The cases build on each other, so their order matters. Each one runs 8 gatherings, 2 scrapes
  // in 4 formats, but a changed piece is collected just once in them.
  const Case cases[] = {
      {"the first scrape", [] {}, {{1, 1}, {2, 1}, {3, 1}}},
      {"nothing", [] {}, {{1, 1}, {2, 1}, {3, 1}}, false},
      {"piece 2 changed",
       [&] {
         pieced->data[1] = {2, 2, 2};
       },
       {{1, 1}, {2, 2}, {3, 1}}},
      {"piece 3 changed",
       [&] {
         pieced->data[2] = {3, 5, 3};
       },
       {{1, 1}, {2, 2}, {3, 2}}},
      {"piece 1 gone", [&] { pieced->data.erase(pieced->data.begin()); }, {{1, 1}, {2, 2}, {3, 2}}},
      {"piece 1 back, last",
       [&] {
         // The data is the same as at the start, yet the count of piece 1 goes from 1 to 2: what
         // had been kept for it was dropped once the gatherings no longer listed the piece.
         pieced->data.push_back({1, 1, 1});
       },
       {{1, 2}, {2, 2}, {3, 2}}},
      {"piece 2 without its c_only",
       [&] {
         // Index 0 is piece 2 by now, because piece 1 was taken from the front and appended at the
         // end.
         pieced->data[0] = {2, 3, 0};
       },
       {{1, 2}, {2, 3}, {3, 2}}},
  };
  std::string before;
  for (const Case& c : cases) {
    c.change();
    for (int scrape = 0; scrape < 2; ++scrape) {
      std::string text;
      for (Format format : formats) {
        const std::string body = EncodedText(kept.Gather(), format);
        EXPECT_EQ(body, fresh(format)) << c.what << " " << static_cast<int>(format);
        if (format == Format::kText) text = body;
      }
      // Pieces that send to the same family must be merged under one header, so its first and last
      // occurrence have to coincide.
      EXPECT_EQ(text.find("# HELP b_jobs"), text.rfind("# HELP b_jobs")) << c.what;
      // Only the first scrape after a change can differ from the text before it, and the very
      // first case has no earlier text to compare with.
      if (scrape == 0 && !before.empty()) {
        EXPECT_EQ(text != before, c.shows) << c.what;
      }
      before = text;
    }
    EXPECT_EQ(pieced->collected, c.collected) << c.what;
  }
}

// Enough changed pieces that their encodings are made on a helper thread as well, by two scrapes at
// once: every body reads as the gathering encoded family by family on one thread.
TEST(Registry, EncodingsMadeOnSeveralThreadsReadAsOnOne) {
  auto pieced = std::make_shared<FakePieced>();
  pieced->jobs_per_piece = 700;
  for (std::uint64_t id = 1; id <= 12; ++id) pieced->data.push_back({id, 1, 1});
  Registry r;
  ASSERT_TRUE(r.Register(pieced));
  for (int round = 0; round < 4; ++round) {
    for (FakePieced::Data& d : pieced->data) {
      // Nine of the twelve pieces change in each round; in round 0 the ones left alone are 4, 8
      // and 12. The bodies therefore mix encodings that were kept with ones still to be made.
      if ((d.id + static_cast<std::uint64_t>(round)) % 4 != 0) {
        ++d.generation;
        d.round = round + 2;
      }
    }
    auto g = r.Gather();  // keeps the new pieces without encoding them
    ASSERT_TRUE(g) << g.error().message;
    // Taken from the gathering itself before the threads start, as the reference for both scrapes.
    // The generations do not move again until the next round, so the scrapes see the same data.
    const std::vector<std::string> expected = testing::OneThreadBodies(*g);
    std::vector<std::string> got[2];
    {
      // Each thread writes its own element of got, and both are joined at the end of the block,
      // before got is read. They are given opposite flags, so the two scrapes do not go through
      // the bodies in the same way.
      std::jthread gzip_first([&] { got[0] = testing::Bodies(r, true); });
      std::jthread plain_first([&] { got[1] = testing::Bodies(r, false); });
    }
    for (const auto& bodies : got) {
      ASSERT_EQ(bodies.size(), 8u) << round;
      for (std::size_t k = 0; k < bodies.size(); ++k) {
        // Eight bodies are checked against four texts, so entries k and k + 4 must read alike.
        EXPECT_TRUE(bodies[k] == expected[k % 4]) << round << " body " << k;  // too long to print
      }
    }
  }
}

// Pieces that disagree on a family's type fail the gathering as one collector's samples would.
TEST(Registry, PiecesDisagreeingOnATypeFailTheGathering) {
  struct Mixed final : PiecedCollector {
    std::shared_ptr<const Desc> d = *NewDesc("m", "h", {"k"});
    void Describe(DescSink& sink) const override { sink.Send(d); }
    std::vector<Piece> Pieces() const override { return {{1, 1}, {2, 1}}; }
    void CollectPiece(std::uint64_t id, MetricSink& sink) const override {
      // The label values differ between the two pieces, so no series repeats and the type is the
      // only conflict.
      sink.Send(*d, id == 1 ? ValueType::kGauge : ValueType::kCounter, 1, {std::to_string(id)});
    }
  };
  Registry mixed;
  ASSERT_TRUE(mixed.Register(std::make_shared<Mixed>()));
  auto g = mixed.Gather();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message, "collected metric \"m\" as counter, but its family is a gauge");
}

TEST(Registry, WhatCannotBeReusedIsCollectedAgain) {
  // A family another collector also sends to is gathered afresh with it every time.
  {
    Registry r;
    auto east = *NewDesc("jobs", "h", {}, {{"zone", "east"}});
    auto west = *NewDesc("jobs", "h", {}, {{"zone", "west"}});
    auto a = With({east}, [&](MetricSink& s) { s.Send(*east, ValueType::kGauge, 1); });
    // The generation stays at 7, yet both gatherings collect a: its family also has samples from a
    // collector without a generation, and the two have to be merged anew each time.
    a->generation = [] { return 7; };
    ASSERT_TRUE(r.Register(a));
    ASSERT_TRUE(
        r.Register(With({west}, [&](MetricSink& s) { s.Send(*west, ValueType::kGauge, 2); })));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Text(*r.Gather()),
                "# HELP jobs h\n# TYPE jobs gauge\njobs{zone=\"east\"} 1\njobs{zone=\"west\"} 2\n");
    }
    EXPECT_EQ(a->collected, 2);
  }
  // A gathering that failed is not kept: the next one collects again.
  {
    Registry r;
    auto d = *NewDesc("m", "h", {"k"});
    bool twice = true;
    auto a = With({d}, [&](MetricSink& s) {
      s.Send(*d, ValueType::kGauge, 1, {"x"});
      if (twice) s.Send(*d, ValueType::kGauge, 1, {"x"});
    });
    a->generation = [] { return 1; };
    ASSERT_TRUE(r.Register(a));
    EXPECT_FALSE(r.Gather());
    EXPECT_FALSE(r.Gather());
    twice = false;
    EXPECT_TRUE(r.Gather());
    EXPECT_TRUE(r.Gather());
    // The two failures and the first success each collect, and the last gathering reuses that
    // success. As the generation stays at 1 throughout, a failure that was kept would have been
    // served again after twice became false.
    EXPECT_EQ(a->collected, 3);
  }
  // A reused histogram still collides with a fresh family of its bucket, sum or count name.
  {
    Registry r;
    auto lat = *NewDesc("lat", "h", {});
    auto count = *NewDesc("lat_count", "h", {});
    auto a = With({lat}, [&](MetricSink& s) { s.SendHistogram(*lat, {{}, {}, 1, 1}); });
    a->generation = [] { return 1; };
    bool send = false;
    ASSERT_TRUE(r.Register(a));
    ASSERT_TRUE(r.Register(With({count}, [&](MetricSink& s) {
      if (send) s.Send(*count, ValueType::kGauge, 1);
    })));
    // Keeps lat while lat_count is still silent. The next gathering then has to find the collision
    // with a family it does not collect again, which the count of 1 at the end confirms.
    EXPECT_TRUE(r.Gather());
    send = true;
    auto g = r.Gather();
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message, "collected metric \"lat_count\" collides with histogram \"lat\"");
    EXPECT_EQ(a->collected, 1);
  }
}

// Gatherings and encodings in every format while the collector's data and generation change: each
// body shows one round whole, and once the changes stop the next gathering shows the last one.
TEST(Registry, ReuseUnderConcurrentChangesNeverServesAMixOrAnOldRound) {
  Registry r;
  auto d = *NewDesc("m", "h", {"i"});
  std::mutex mutex;  // guards round
  int round = 0;
  std::atomic<std::uint64_t> generation{0};
  auto c = With({d}, [&](MetricSink& s) {
    // Held over all 100 sends, so that one collection sees a single round. A mix in a body would
    // then come from the registry and not from this collector.
    std::lock_guard lock(mutex);
    for (int i = 0; i < 100; ++i) s.Send(*d, ValueType::kGauge, round, {std::to_string(i)});
  });
  c->generation = [&] { return generation.load(); };
  ASSERT_TRUE(r.Register(c));
  // Gathers the distinct sample values of a text: the line m{i="5"} 42 gives 42. A body made from
  // one round yields a set with one element, and a mixed one yields more.
  auto rounds_in = [](const std::string& text) {
    std::set<std::string> values;
    for (std::size_t at = text.find("} "); at != std::string::npos; at = text.find("} ", at + 1)) {
      values.insert(text.substr(at + 2, text.find('\n', at) - at - 2));
    }
    return values;
  };
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 1; k <= 200; ++k) {
      {
        std::lock_guard lock(mutex);
        round = k;
      }
      // Moves only after the data has changed. In the opposite order a gathering could keep the
      // old round under the new generation, and after the last change nothing would replace it. A
      // gathering that falls between the two steps keeps the new round under the old generation,
      // which merely costs one more collection.
      generation.fetch_add(1);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> mixed{0};
  for (Format format : {Format::kText, Format::kProtoText}) {
    readers.emplace_back([&, format] {
      while (!done) {
        const std::string body = EncodedText(r.Gather(), format);
        // Only the text format is searched for mixed rounds; for the other one the check is that
        // plain and compressed bodies of a gathering agree, made inside EncodedText.
        if (format == Format::kText && rounds_in(body).size() != 1) ++mixed;
      }
    });
  }
  // The writer sets done as its last step, which is what ends the readers' loops, so both joins
  // finish.
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
  // The writer has finished, so round 200 is the only one this gathering may show.
  EXPECT_EQ(rounds_in(EncodedText(r.Gather(), Format::kText)), std::set<std::string>{"200"});
}

}  // namespace
}  // namespace tallisk::metrics
