#include "metrics/proto_format.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include <cstring>
#include <span>

#include "metrics/prometheus.pb.h"

namespace tallisk::metrics {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType ProtoType(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return pb::COUNTER;
    case ValueType::kGauge:
      return pb::GAUGE;
    case ValueType::kHistogram:
      return pb::HISTOGRAM;
    case ValueType::kUntyped:
      break;
  }
  return pb::UNTYPED;
}

// Buckets as Prometheus' clients send them: cumulative, one per bound, no +Inf bucket (its count
// is sample_count).
void SetHistogram(const HistogramValue& value, pb::Histogram& h) {
  h.Clear();
  h.set_sample_count(value.count);
  h.set_sample_sum(value.sum);
  for (std::size_t i = 0; i < value.upper_bounds.size(); ++i) {
    pb::Bucket& b = *h.add_bucket();
    b.set_cumulative_count(value.cumulative_counts[i]);
    b.set_upper_bound(value.upper_bounds[i]);
  }
}

void SetValue(const Gathered& g, const Family& f, const Sample& s, pb::Metric& m) {
  const ValueType type = f.type;
  const double value = s.value;
  switch (type) {
    case ValueType::kCounter:
      m.mutable_counter()->set_value(value);
      return;
    case ValueType::kGauge:
      m.mutable_gauge()->set_value(value);
      return;
    case ValueType::kUntyped:
      m.mutable_untyped()->set_value(value);
      return;
    case ValueType::kHistogram:
      SetHistogram(HistogramOf(g, f, s), *m.mutable_histogram());
      return;
  }
}

void SetHead(const Family& f, pb::MetricFamily& family) {
  family.set_name(f.info->name);
  family.set_help(f.info->help);
  family.set_type(ProtoType(f.type));
}

void SetMetric(const Gathered& g, const Family& f, const Sample& s, pb::Metric& m) {
  for (std::size_t j = 0; j < f.info->label_names.size(); ++j) {
    const std::string_view value = LabelValue(g, f, s, j);
    m.mutable_label(static_cast<int>(j))->set_value(value.data(), value.size());
  }
  SetValue(g, f, s, m);
}

pb::Metric& AddMetric(const Family& f, pb::MetricFamily& family) {
  pb::Metric& m = *family.add_metric();
  for (const std::string& name : f.info->label_names) m.add_label()->set_name(name);
  return m;
}

// The families whose samples make up `f`'s message: the Rest parts after a Head, else `f` itself.
std::span<const Family> Parts(const Gathered& g, const Family& f) {
  if (f.part == Part::kHead) return RestOf(g, f);
  return std::span(&f, 1);
}

}  // namespace

Status AppendDelimitedFamily(const Gathered& g, const Family& f, std::string& out) {
  // A Rest part is written with its Head, as one message.
  if (f.part == Part::kRest) return {};
  const std::span<const Family> parts = Parts(g, f);
  // Serialised messages concatenate into their merge, so the family is written as its head
  // followed by one single-metric family per sample, which reuses one message throughout. The
  // body goes straight into `out` after room for its length, guessed from the head and the first
  // sample; a wrong guess moves the body once.
  const std::size_t start = out.size();
  pb::MetricFamily head;
  SetHead(f, head);
  pb::MetricFamily one;
  pb::Metric& m = AddMetric(f, one);
  std::size_t guess = head.ByteSizeLong();
  std::size_t samples = 0;
  for (const Family& part : parts) samples += part.samples.size();
  for (const Family& part : parts) {
    if (part.samples.empty()) continue;
    SetMetric(g, part, part.samples.front(), m);
    guess += one.ByteSizeLong() * samples;
    break;
  }
  const auto room =
      static_cast<std::size_t>(google::protobuf::io::CodedOutputStream::VarintSize64(guess));
  // Growing a multi-megabyte body step by step would copy it and fault in fresh pages each time.
  out.reserve(out.size() + room + guess + guess / 8);
  out.append(room, '\0');
  auto failed = [&] {
    out.resize(start);  // no part of the family goes out
    return Fail("protobuf encoding failed");
  };
  if (!head.AppendToString(&out)) return failed();
  for (const Family& part : parts) {
    for (const Sample& s : part.samples) {
      SetMetric(g, part, s, m);
      if (!one.AppendToString(&out)) return failed();
    }
  }
  const std::size_t body = out.size() - start - room;
  std::uint8_t prefix[10];  // the most a 64-bit varint takes
  const auto size = static_cast<std::size_t>(
      google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(body, prefix) - prefix);
  if (size > room) out.insert(start + room, size - room, '\0');
  if (size < room) out.erase(start, room - size);
  std::memcpy(out.data() + start, prefix, size);
  return {};
}

Status AppendProtoTextFamily(const Gathered& g, const Family& f, bool compact, std::string& out) {
  if (f.part == Part::kRest) return {};
  google::protobuf::Arena arena;
  auto* family = google::protobuf::Arena::CreateMessage<pb::MetricFamily>(&arena);
  SetHead(f, *family);
  for (const Family& part : Parts(g, f)) {
    for (const Sample& s : part.samples) SetMetric(g, part, s, AddMetric(part, *family));
  }
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(compact);
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  if (!printer.PrintToString(*family, &text)) return Fail("protobuf text encoding failed");
  out += text;
  out += '\n';
  return {};
}

}  // namespace tallisk::metrics
