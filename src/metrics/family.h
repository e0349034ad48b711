#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/desc.h"
#include "metrics/histogram_value.h"

namespace tallisk::metrics {

enum class ValueType : std::uint8_t { Counter, Gauge, Untyped, Histogram };

// Where one label of a sample takes its value from: a sample's label value, or a constant.
struct LabelSource {
  int variable;               // index into the sample's label values; -1 for a constant label
  std::string_view constant;  // points into `desc` of the owning FamilySource
};

// One registered descriptor as part of its family: its labels in the family's label-name order.
struct FamilySource {
  std::shared_ptr<const Desc> desc;
  std::vector<LabelSource> labels;
};

// Everything registered under one metric name. Immutable; replaced whole on registration.
struct FamilyInfo {
  std::string name;
  std::string help;
  std::vector<std::string> label_names;  // sorted
  std::vector<FamilySource> sources;
};

struct Sample {
  double value;             // unused in histogram families
  std::uint32_t labels;     // index of the sample's first label in Gathered::label_spans
  std::uint32_t source;     // index into FamilyInfo::sources
  std::uint32_t histogram;  // index into Gathered::histograms, in histogram families
};

// The buckets of one histogram sample: `buckets` entries from `first` in Gathered::bucket_bounds
// and Gathered::bucket_counts.
struct HistogramSample {
  std::uint32_t first;
  std::uint32_t buckets;
  double sum;
  std::uint64_t count;
};

struct TextSpan {
  std::uint32_t offset;
  std::uint32_t size;
};

struct Family {
  std::shared_ptr<const FamilyInfo> info;
  ValueType type;
  std::vector<Sample> samples;  // sorted by label values in label-name order
  bool nul_in_labels = false;   // some label value holds a 0x00 byte
};

// One scrape's checked families in name order. Every sample's labels, constant ones included,
// lie in label_text in label-name order, each value followed by a 0x00 byte, and have one span
// each in label_spans. Once gathered, both follow the samples' order, so encoders read them
// front to back.
struct Gathered {
  std::string label_text;
  std::vector<TextSpan> label_spans;
  std::vector<HistogramSample> histograms;
  std::vector<double> bucket_bounds;
  std::vector<std::uint64_t> bucket_counts;
  std::vector<Family> families;
};

// The histogram of sample `s` of a histogram family.
inline HistogramValue HistogramOf(const Gathered& g, const Sample& s) {
  const HistogramSample& h = g.histograms[s.histogram];
  return {std::span(g.bucket_bounds).subspan(h.first, h.buckets),
          std::span(g.bucket_counts).subspan(h.first, h.buckets), h.sum, h.count};
}

// The value of label `label` (in label-name order) of sample `s`.
inline std::string_view LabelValue(const Gathered& g, const Family&, const Sample& s,
                                   std::size_t label) {
  const TextSpan span = g.label_spans[s.labels + label];
  return std::string_view(g.label_text).substr(span.offset, span.size);
}

// Orders two samples of `f` by their label values, byte by byte, in label-name order.
int CompareSamples(const Gathered& g, const Family& f, const Sample& a, const Sample& b);

// Sorts the samples of `f` by CompareSamples and returns the positions (after sorting) of the
// samples equal to the one before them.
std::vector<std::size_t> SortSamples(const Gathered& g, Family& f);

// Rewrites the label text and spans in the order of the families and their samples.
void CompactLabels(Gathered& g);

}  // namespace tallisk::metrics
