#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/desc.h"
#include "metrics/histogram_value.h"

namespace tallisk::metrics {

enum class ValueType : std::uint8_t { kCounter, kGauge, kUntyped, kHistogram };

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

// 16 bytes: the per-job families keep hundreds of thousands of them.
struct Sample {
  double value;          // in histogram families the index into Gathered::histograms (HistogramOf)
  std::uint32_t labels;  // index of the sample's first label in Gathered::label_spans
  std::uint32_t source;  // index into FamilyInfo::sources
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

// The encodings later gatherings reuse (encoding_memo.h).
struct EncodingMemo;

struct Gathered;

// How much of its metric a Family holds. A collector gathered in pieces (piece_collector.h) sends
// one metric from several pieces; the gathering then lists a Head (no samples: the HELP and TYPE
// lines, and for the protobuf formats the whole family, read from the Rest parts after it) followed
// by one Rest part per piece that has samples, each encoded and reused on its own.
enum class Part : std::uint8_t { kWhole, kHead, kRest };

struct Family {
  std::shared_ptr<const FamilyInfo> info;
  ValueType type;
  std::span<const Sample> samples;  // sorted by label values in label-name order
  bool nul_in_labels = false;       // some label value holds a 0x00 byte
  // Where the samples, their labels and histograms are stored: null for the gathering that holds
  // this family, otherwise an earlier gathering reused whole or a piece's (kept alive by
  // Gathered::kept, or by the kept one's own).
  const Gathered* home = nullptr;
  // Set for the families of a reused gathering: their encodings, shared by every scrape that
  // reuses it.
  std::shared_ptr<EncodingMemo> encodings;
  Part part = Part::kWhole;
};

// One scrape's checked families in name order. Every sample's labels, constant ones included,
// lie in label_text in label-name order, each value followed by a 0x00 byte, and have one span
// each in label_spans; consecutive samples with the same values (one object's families, sent in a
// row) share one block. Once gathered, both follow the samples' order, so encoders read them
// front to back. A family reused from an earlier gathering keeps its data there (Family::home).
// Move-only: the families' sample spans point into sample_blocks.
struct Gathered {
  Gathered() = default;
  Gathered(Gathered&&) = default;
  Gathered& operator=(Gathered&&) = default;
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;

  std::string label_text;
  std::vector<TextSpan> label_spans;
  std::vector<HistogramSample> histograms;
  std::vector<double> bucket_bounds;
  std::vector<std::uint64_t> bucket_counts;
  // The storage of the samples of the families that live here (home null), one block each, in
  // the order of those families.
  std::vector<std::vector<Sample>> sample_blocks;
  std::vector<std::shared_ptr<const Gathered>> kept;  // the earlier gatherings reused here
  std::vector<Family> families;
};

// The Rest parts that follow `head`, a Head listed in `g` (empty for any other family).
std::span<const Family> RestOf(const Gathered& g, const Family& head);

// The gathering that stores the samples of `f`, as seen from `g`, the one that lists it.
inline const Gathered& HomeOf(const Gathered& g, const Family& f) {
  return f.home != nullptr ? *f.home : g;
}

// The histogram of sample `s` of a histogram family `f`.
inline HistogramValue HistogramOf(const Gathered& g, const Family& f, const Sample& s) {
  const Gathered& home = HomeOf(g, f);
  const HistogramSample& h = home.histograms[static_cast<std::size_t>(s.value)];
  return {std::span(home.bucket_bounds).subspan(h.first, h.buckets),
          std::span(home.bucket_counts).subspan(h.first, h.buckets), h.sum, h.count};
}

// The value of label `label` (in label-name order) of sample `s`.
inline std::string_view LabelValue(const Gathered& g, const Family& f, const Sample& s,
                                   std::size_t label) {
  const Gathered& home = HomeOf(g, f);
  const TextSpan span = home.label_spans[s.labels + label];
  return std::string_view(home.label_text).substr(span.offset, span.size);
}

// Orders two samples of `f` by their label values, byte by byte, in label-name order.
int CompareSamples(const Gathered& g, const Family& f, const Sample& a, const Sample& b);

// Sorts `samples`, the storage of the samples of `f`, by CompareSamples and returns the positions
// (after sorting) of the samples equal to the one before them. Samples that arrive in order are
// left as they are.
std::vector<std::size_t> SortSamples(const Gathered& g, const Family& f,
                                     std::vector<Sample>& samples);

// Rewrites the label text and spans in the order of the families that live in `g` and their
// samples; nothing when they are in that order already.
void CompactLabels(Gathered& g);

}  // namespace tallisk::metrics
