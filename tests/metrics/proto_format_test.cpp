/*
 * Checks the protobuf encoders by decoding what they append. Sample gathers one set of families
 * through a registry, ParseDelimited splits length-prefixed output back into messages, and the
 * tests compare the fields. The text forms are checked against the delimited message, so the
 * field-by-field test of that form backs them as well.
 */
#include "metrics/proto_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "metrics/prometheus.pb.h"
#include "test_collector.h"

namespace tallisk::metrics {
namespace {

namespace pb = io::prometheus::client;

// Families covering each value type, labels in need of escaping, constant labels and a family
// large enough to span many serialised pieces.
Gathered Sample() {
  Registry r;
  auto jobs = *NewDesc("jobs", "Jobs \"per\" tenant\nand status", {"tenant", "status"});
  auto up = *NewDesc("up_total", "Counter.", {}, {{"zone", "é"}});
  auto raw = *NewDesc("raw", "", {"k"});
  auto lat = *NewDesc("lat", "Latency.", {"op"});
  auto c = std::make_shared<testing::FakeCollector>();
  c->descs = {jobs, up, raw, lat};
  // Captures the local descriptors by reference, which holds because the gathering runs before
  // Sample returns.
  c->collect = [&](MetricSink& s) {
    for (int i = 0; i < 300; ++i) {
      s.Send(*jobs, ValueType::kGauge, i, {"tenant \"" + std::to_string(i) + "\"\\", "Success"});
    }
    s.Send(*up, ValueType::kCounter, 1.8446744073709552e19);
    s.Send(*raw, ValueType::kUntyped, -0.25, {"a\nb"});
    const double bounds[] = {0.5, 2};
    const std::uint64_t counts[] = {1, 4};
    // Cumulative counts of 1 and 4 out of 6 leave two observations above the last bound.
    s.SendHistogram(*lat, {bounds, counts, 7.25, 6}, {"put"});
    s.SendHistogram(*lat, {{}, {}, 1, 1}, {"read"});
  };
  EXPECT_TRUE(r.Register(c));
  auto g = r.Gather();
  EXPECT_TRUE(g);
  return std::move(*g);
}

std::vector<pb::MetricFamily> ParseDelimited(const std::string& data) {
  std::vector<pb::MetricFamily> out;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            static_cast<int>(data.size()));
  while (!in.ExpectAtEnd()) {
    std::uint32_t size = 0;
    // A broken length prefix ends the loop, and callers notice by the number of families.
    if (!in.ReadVarint32(&size)) break;
    // The limit stops the parser at the end of this message; without it the parse would run on
    // into the next length prefix. It has to be popped before that prefix is read.
    auto limit = in.PushLimit(static_cast<int>(size));
    pb::MetricFamily f;
    EXPECT_TRUE(f.ParseFromCodedStream(&in));
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
    out.push_back(std::move(f));
  }
  return out;
}

TEST(AppendDelimitedFamily, EachFamilyDecodesToItsNameTypeLabelsAndValues) {
  const Gathered g = Sample();
  std::string data;
  for (const Family& f : g.families) ASSERT_TRUE(AppendDelimitedFamily(g, f, data));
  // Families come in name order, not in the order sent: jobs, lat, raw, up_total.
  const auto families = ParseDelimited(data);
  ASSERT_EQ(families.size(), 4u);

  const pb::MetricFamily& jobs = families[0];
  EXPECT_EQ(jobs.name(), "jobs");
  EXPECT_EQ(jobs.help(), "Jobs \"per\" tenant\nand status");
  EXPECT_EQ(jobs.type(), pb::GAUGE);
  ASSERT_EQ(jobs.metric_size(), 300);
  // Sorted by status, then tenant, byte by byte: "tenant \"0\"\\" < "tenant \"1\"\\" < "tenant
  // \"10\"\\".
  const pb::Metric& second = jobs.metric(1);
  // Labels are in name order too, so status precedes tenant although the descriptor declares them
  // the other way round.
  ASSERT_EQ(second.label_size(), 2);
  EXPECT_EQ(second.label(0).name(), "status");
  EXPECT_EQ(second.label(0).value(), "Success");
  EXPECT_EQ(second.label(1).name(), "tenant");
  EXPECT_EQ(second.label(1).value(), "tenant \"1\"\\");
  EXPECT_EQ(second.gauge().value(), 1);
  EXPECT_FALSE(second.has_counter());
  EXPECT_FALSE(second.has_timestamp_ms());

  // Histograms as Prometheus' clients send them: cumulative buckets without +Inf. The second
  // sample has no buckets, so none may linger from the first.
  const pb::MetricFamily& lat = families[1];
  EXPECT_EQ(lat.type(), pb::HISTOGRAM);
  ASSERT_EQ(lat.metric_size(), 2);
  EXPECT_EQ(lat.metric(1).label(0).value(), "read");
  EXPECT_EQ(lat.metric(1).histogram().bucket_size(), 0);
  EXPECT_EQ(lat.metric(1).histogram().sample_count(), 1u);
  EXPECT_EQ(lat.metric(0).label(0).value(), "put");
  const pb::Histogram& write = lat.metric(0).histogram();
  EXPECT_FALSE(lat.metric(0).has_gauge());
  EXPECT_EQ(write.sample_count(), 6u);
  EXPECT_EQ(write.sample_sum(), 7.25);
  ASSERT_EQ(write.bucket_size(), 2);
  EXPECT_EQ(write.bucket(0).upper_bound(), 0.5);
  EXPECT_EQ(write.bucket(0).cumulative_count(), 1u);
  EXPECT_EQ(write.bucket(1).upper_bound(), 2);
  EXPECT_EQ(write.bucket(1).cumulative_count(), 4u);

  EXPECT_EQ(families[2].name(), "raw");
  EXPECT_EQ(families[2].type(), pb::UNTYPED);
  EXPECT_EQ(families[2].metric(0).untyped().value(), -0.25);
  EXPECT_EQ(families[2].metric(0).label(0).value(), "a\nb");

  EXPECT_EQ(families[3].name(), "up_total");
  EXPECT_EQ(families[3].type(), pb::COUNTER);
  EXPECT_EQ(families[3].metric(0).counter().value(), 1.8446744073709552e19);
  EXPECT_EQ(families[3].metric(0).label(0).name(), "zone");
  EXPECT_EQ(families[3].metric(0).label(0).value(), "é");
}

// The length prefix is sized before the body is known; both wrong guesses must still frame it.
TEST(AppendDelimitedFamily, FramesBodiesWhoseFirstSampleMisleadsTheLengthGuess) {
  // A varint length takes two bytes from 128 and three from 16384. With a small first sample, 200
  // values of over 100 characters make more than 20000 bytes; with a large one, scaling it up
  // suggests over 200000 bytes where about 6000 are written.
  for (const bool first_small : {true, false}) {
    Registry r;
    auto d = *NewDesc("m", "h", {"k"});
    auto c = std::make_shared<testing::FakeCollector>();
    c->descs = {d};
    c->collect = [&](MetricSink& s) {
      // A key starting with a sorts before those starting with b, which keeps this sample first in
      // the body. Adding 1000 gives the other keys equal width, so metric 200 is the one with i =
      // 199.
      s.Send(*d, ValueType::kGauge, -1, {first_small ? "a" : "a" + std::string(1000, 'x')});
      for (int i = 0; i < 200; ++i) {
        const std::string rest = first_small ? std::string(100, 'y') : "";
        s.Send(*d, ValueType::kGauge, i, {"b" + std::to_string(1000 + i) + rest});
      }
    };
    ASSERT_TRUE(r.Register(c));
    auto g = r.Gather();
    ASSERT_TRUE(g);
    // With text already in the buffer, a frame measured from the start of the string instead of
    // the start of the family would come out wrong.
    std::string data = "prefix";
    ASSERT_TRUE(AppendDelimitedFamily(*g, g->families[0], data));
    const auto families = ParseDelimited(data.substr(6));
    ASSERT_EQ(families.size(), 1u) << first_small;
    ASSERT_EQ(families[0].metric_size(), 201) << first_small;
    EXPECT_EQ(families[0].metric(0).gauge().value(), -1);
    EXPECT_EQ(families[0].metric(200).gauge().value(), 199);
  }
}

TEST(AppendProtoTextFamily, BothFormsParseBackToTheDelimitedMessage) {
  const Gathered g = Sample();
  for (bool compact : {false, true}) {
    for (const Family& f : g.families) {
      std::string delimited, text;
      ASSERT_TRUE(AppendDelimitedFamily(g, f, delimited));
      ASSERT_TRUE(AppendProtoTextFamily(g, f, compact, text));
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      if (compact) {
        // Line breaks in help text and label values must come out escaped, as the one newline
        // allowed is the last character.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "compact text is one line";
      }
      pb::MetricFamily parsed;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &parsed)) << text;
      const auto expected = ParseDelimited(delimited);
      ASSERT_EQ(expected.size(), 1u);
      // Equality is exact, so a number rounded by the text form would show here.
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, expected[0]))
          << f.info->name << (compact ? " compact" : " multi-line");
    }
  }
}

}  // namespace
}  // namespace tallisk::metrics
