/*
 * Takes samples from collectors through Send and SendHistogram and stores those that pass the
 * checks in the gathering. Admit resolves the descriptor and leaves its family and source in
 * GatherState::last_ref; Append reads them back from there, so it has to follow a successful Admit
 * for the same descriptor. A refused sample adds a message to the state's errors and is not added
 * to its family. The state also remembers the label block stored last, which lets a run of samples
 * share it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "metrics/collector.h"
#include "metrics/detail/gather_state.h"
#include "metrics/detail/utf8.h"
#include "metrics/text_format.h"

// How a collector's samples enter a gathering: checked, resolved to their family, their labels
// stored once per run of equal values.
namespace tallisk::metrics {

namespace {

// Checks what every sample must meet and resolves its family; null once it recorded a problem.
detail::GatherFamily* Admit(detail::GatherState& st, const Desc& desc, ValueType type,
                            std::span<const std::string_view> label_values) {
  // Descriptors are looked up by address, and a run of samples with one descriptor needs a single
  // lookup. last_desc and last_ref change together and only on success, so a failed lookup leaves
  // the earlier pair usable.
  if (&desc != st.last_desc) {
    auto it = st.snapshot->index.find(&desc);
    if (it == st.snapshot->index.end()) {
      st.errors.push_back(fmt::format(
          "collected metric \"{}\" with a descriptor that is not registered", desc.name));
      return nullptr;
    }
    st.last_desc = &desc;
    st.last_ref = it->second;
  }
  // Append indexes label_values by LabelSource::variable without a check of its own, so the count
  // has to be right here.
  if (label_values.size() != desc.variable_labels.size()) {
    st.errors.push_back(fmt::format(
        "collected metric \"{}\" with {} label values, but its descriptor has {} label names",
        desc.name, label_values.size(), desc.variable_labels.size()));
    return nullptr;
  }
  for (std::size_t i = 0; i < label_values.size(); ++i) {
    if (!detail::IsValidUtf8(label_values[i])) {
      st.errors.push_back(fmt::format(
          "collected metric \"{}\" with a value of label \"{}\" that is not valid UTF-8", desc.name,
          desc.variable_labels[i]));
      return nullptr;
    }
  }
  detail::GatherFamily& family = st.families[st.last_ref.family];
  // The first sample to get this far sets the type for the whole family, so samples of its other
  // descriptors have to match it too.
  if (!family.typed) {
    family.type = type;
    family.typed = true;
  } else if (family.type != type) {
    st.errors.push_back(fmt::format("collected metric \"{}\" as {}, but its family is a {}",
                                    desc.name, TypeName(type), TypeName(family.type)));
    return nullptr;
  }
  return &family;
}

// Offsets and indexes in Gathered are stored in 32 bits.
constexpr std::size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();

// Stores the sample's labels, constant ones included, in label-name order. `value` is a
// histogram's index in a histogram family (Sample).
void Append(detail::GatherState& st, const Desc& desc, detail::GatherFamily& family, double value,
            std::span<const std::string_view> label_values) {
  Gathered& out = *st.out;
  const FamilySource& source =
      st.snapshot->families[st.last_ref.family]->sources[st.last_ref.source];
  auto value_of = [&](const LabelSource& from) {
    return from.variable < 0 ? from.constant
                             : label_values[static_cast<std::size_t>(from.variable)];
  };
  // Summed before anything is written, so a refused sample leaves the text and spans untouched.
  // The extra 1 is the 0x00 byte after each value.
  std::size_t bytes = 0;
  for (const LabelSource& from : source.labels) bytes += value_of(from).size() + 1;
  if (out.label_text.size() + bytes > kMaxIndex ||
      out.label_spans.size() + source.labels.size() > kMaxIndex) {
    st.errors.push_back(
        fmt::format("collected metric \"{}\" beyond 4 GiB of label values", desc.name));
    return;
  }
  // Only the block stored last is compared, by label count and values but not by names, so samples
  // of different families can share it. Equal values that return after other ones get a new block.
  if (st.last_labels == source.labels.size() && st.last_labels != 0) {
    std::size_t j = 0;
    for (; j < source.labels.size(); ++j) {
      const TextSpan span = out.label_spans[st.last_first + j];
      if (std::string_view(out.label_text).substr(span.offset, span.size) !=
          value_of(source.labels[j])) {
        break;
      }
    }
    if (j == source.labels.size()) {
      // A shared block is not scanned again, so its flag is carried over. Without it SortSamples
      // would order this family by comparing blocks, which fails for values that hold 0x00.
      family.nul_in_labels = family.nul_in_labels || st.last_nul;
      family.samples.push_back({value, st.last_first, st.last_ref.source});
      return;
    }
  }
  // Taken before the spans are added. With label_text at 10 bytes, the values "ab" and "c" get the
  // spans {10, 2} and {13, 1}, and the text grows to 15 bytes.
  const auto first = static_cast<std::uint32_t>(out.label_spans.size());
  bool nul = false;
  for (const LabelSource& from : source.labels) {
    const std::string_view v = value_of(from);
    if (v.find('\0') != std::string_view::npos) nul = true;
    out.label_spans.push_back(
        {static_cast<std::uint32_t>(out.label_text.size()), static_cast<std::uint32_t>(v.size())});
    out.label_text += v;
    out.label_text += '\0';
  }
  family.nul_in_labels = family.nul_in_labels || nul;
  st.last_first = first;
  st.last_labels = static_cast<std::uint32_t>(source.labels.size());
  st.last_nul = nul;
  family.samples.push_back({value, first, st.last_ref.source});
}

// Why a histogram cannot be exposed as given, or empty.
std::string HistogramProblem(const FamilyInfo& info, const HistogramValue& h) {
  // The binary search relies on label_names being sorted.
  if (std::binary_search(info.label_names.begin(), info.label_names.end(), "le")) {
    return "has a label \"le\", which histograms reserve for their buckets";
  }
  if (h.upper_bounds.size() != h.cumulative_counts.size()) {
    return fmt::format("has {} cumulative counts for {} bucket bounds", h.cumulative_counts.size(),
                       h.upper_bounds.size());
  }
  // Bounds {1, 5} with counts {2, 3} and a count of 4 pass: one observation lies above 5. Counts
  // {3, 2} fail, as does a count of 2. With no bounds at all the histogram passes, having just its
  // +Inf bucket.
  for (std::size_t i = 0; i < h.upper_bounds.size(); ++i) {
    // Written so that NaN fails too.
    if (!(h.upper_bounds[i] < INFINITY) ||
        (i > 0 && !(h.upper_bounds[i - 1] < h.upper_bounds[i]))) {
      return "has bucket bounds that do not ascend strictly below +Inf";
    }
    if ((i > 0 && h.cumulative_counts[i] < h.cumulative_counts[i - 1]) ||
        h.cumulative_counts[i] > h.count) {
      return "has cumulative counts that decrease or exceed its count";
    }
  }
  return {};
}

}  // namespace

void MetricSink::Send(const Desc& desc, ValueType type, double value,
                      std::span<const std::string_view> label_values) {
  // In a histogram family Sample::value is an index into Gathered::histograms, so a plain number
  // must not get in as one.
  if (type == ValueType::kHistogram) {
    state_->errors.push_back(
        fmt::format("collected metric \"{}\" as a histogram without its buckets", desc.name));
    return;
  }
  if (detail::GatherFamily* family = Admit(*state_, desc, type, label_values)) {
    Append(*state_, desc, *family, value, label_values);
  }
}

void MetricSink::SendHistogram(const Desc& desc, const HistogramValue& value,
                               std::span<const std::string_view> label_values) {
  detail::GatherState& st = *state_;
  detail::GatherFamily* family = Admit(st, desc, ValueType::kHistogram, label_values);
  if (family == nullptr) return;
  if (std::string problem = HistogramProblem(*st.snapshot->families[st.last_ref.family], value);
      !problem.empty()) {
    st.errors.push_back(fmt::format("collected histogram \"{}\" {}", desc.name, problem));
    return;
  }
  Gathered& out = *st.out;
  // One check covers both bucket vectors: they grow by the same amount, since HistogramProblem has
  // refused unequal sizes.
  if (out.bucket_bounds.size() + value.upper_bounds.size() > kMaxIndex ||
      out.histograms.size() >= kMaxIndex) {
    st.errors.push_back(fmt::format("collected histogram \"{}\" beyond 4 Gi buckets", desc.name));
    return;
  }
  // With two histograms and 7 bounds stored, one with 3 bounds gets index 2, first 7 and buckets
  // 3. The entry is added before the bounds, while their size still is the position of its first
  // bucket.
  const auto index = static_cast<std::uint32_t>(out.histograms.size());
  out.histograms.push_back({static_cast<std::uint32_t>(out.bucket_bounds.size()),
                            static_cast<std::uint32_t>(value.upper_bounds.size()), value.sum,
                            value.count});
  out.bucket_bounds.insert(out.bucket_bounds.end(), value.upper_bounds.begin(),
                           value.upper_bounds.end());
  out.bucket_counts.insert(out.bucket_counts.end(), value.cumulative_counts.begin(),
                           value.cumulative_counts.end());
  // A double holds every 32-bit integer exactly, so HistogramOf gets the same index back.
  Append(st, desc, *family, index, label_values);
}

}  // namespace tallisk::metrics
