#include "metrics/family.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace tallisk::metrics {
namespace {

// Samples are ordered through their label block: the values in label-name order, each followed by
// a 0x00 byte. As long as no value holds 0x00 itself, comparing blocks byte by byte, a prefix
// first, orders samples as comparing their values one by one. Blocks are compared 24 bytes at a
// time as three big-endian words; samples that tie are sorted again on their next 24 bytes, so
// comparisons stay on integers.
struct SortKey {
  std::uint64_t word[3];
  std::uint32_t offset;  // of the block in Gathered::label_text
  std::uint32_t size;
  std::uint32_t index;  // of the sample before sorting
};

constexpr std::size_t kStep = sizeof(SortKey::word);

void Load(const std::string& text, std::size_t depth, SortKey& key) {
  unsigned char bytes[kStep] = {};
  const std::size_t from = depth * kStep;
  if (key.size > from) {
    std::memcpy(bytes, text.data() + key.offset + from, std::min(kStep, key.size - from));
  }
  std::memcpy(key.word, bytes, kStep);
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t& w : key.word) w = std::byteswap(w);
  }
}

bool SameWords(const SortKey& a, const SortKey& b) {
  return a.word[0] == b.word[0] && a.word[1] == b.word[1] && a.word[2] == b.word[2];
}

// Shorter first among equal words: a shorter block is then a prefix of the longer one.
bool Less(const SortKey& a, const SortKey& b) {
  for (int w = 0; w < 3; ++w) {
    if (a.word[w] != b.word[w]) return a.word[w] < b.word[w];
  }
  return a.size < b.size;
}

struct Range {
  std::size_t begin, end, depth;
};

// Buffers of one sort. One set is kept for the next gathering: fresh buffers cost a page fault per
// page on every scrape. A set grown past kMaxPooledBytes is released instead: what every scrape
// sorts is small (the families reused between scrapes are sorted only when they are gathered
// again, and the per-job pieces hold 2,048 entries: about 120 KB of buffers), while a set kept
// from a large family sorted once after a refresh (a data set's thousands of series) would stay
// resident until the next one.
struct Scratch {
  std::vector<SortKey> keys;
  std::vector<Range> work;
  std::vector<Sample> samples;
  std::size_t Bytes() const {
    return keys.capacity() * sizeof(SortKey) + work.capacity() * sizeof(Range) +
           samples.capacity() * sizeof(Sample);
  }
};

constexpr std::size_t kMaxPooledBytes = 256 << 10;

// Holds at most one idle Scratch; never destroyed, like the scrapes using it.
struct ScratchPool {
  std::mutex mutex;  // guards idle
  std::unique_ptr<Scratch> idle;
};

ScratchPool& ThePool() {
  static ScratchPool* pool = new ScratchPool;
  return *pool;
}

struct ScratchLease {
  std::unique_ptr<Scratch> scratch;
  ScratchLease() {
    {
      ScratchPool& pool = ThePool();
      std::lock_guard lock(pool.mutex);
      scratch = std::move(pool.idle);
    }
    if (!scratch) scratch = std::make_unique<Scratch>();
  }
  ~ScratchLease() {
    if (scratch->Bytes() > kMaxPooledBytes) return;
    scratch->keys.clear();
    scratch->work.clear();
    scratch->samples.clear();
    ScratchPool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.idle = std::move(scratch);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
};

// For label values that hold 0x00, which the block comparison cannot order.
std::vector<std::size_t> SortByComparison(const Gathered& g, const Family& f,
                                          std::vector<Sample>& samples) {
  std::stable_sort(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) {
    return CompareSamples(g, f, a, b) < 0;
  });
  std::vector<std::size_t> repeated;
  for (std::size_t k = 1; k < samples.size(); ++k) {
    if (CompareSamples(g, f, samples[k - 1], samples[k]) == 0) repeated.push_back(k);
  }
  return repeated;
}

// Whether every sample's label values come strictly after those of the one before it.
bool StrictlyAscending(const Gathered& g, const Family& f, std::span<const Sample> samples) {
  const std::size_t labels = f.info->label_names.size();
  if (labels == 0) return samples.size() < 2;
  auto block = [&](const Sample& s) {
    const TextSpan first = g.label_spans[s.labels];
    const TextSpan last = g.label_spans[s.labels + labels - 1];
    return std::string_view(g.label_text)
        .substr(first.offset, last.offset + last.size - first.offset);
  };
  for (std::size_t k = 1; k < samples.size(); ++k) {
    // Block order is value order without 0x00 in the values (see SortKey).
    if (!(block(samples[k - 1]) < block(samples[k]))) return false;
  }
  return true;
}

}  // namespace

int CompareSamples(const Gathered& g, const Family& f, const Sample& a, const Sample& b) {
  for (std::size_t j = 0; j < f.info->label_names.size(); ++j) {
    if (int c = LabelValue(g, f, a, j).compare(LabelValue(g, f, b, j)); c != 0) return c;
  }
  return 0;
}

std::vector<std::size_t> SortSamples(const Gathered& g, const Family& f,
                                     std::vector<Sample>& samples) {
  std::vector<std::size_t> repeated;
  const std::size_t n = samples.size();
  if (n < 2) return repeated;
  if (f.nul_in_labels) return SortByComparison(g, f, samples);
  // Collectors that send their samples in order (the job counts do) cost one pass.
  if (StrictlyAscending(g, f, samples)) return repeated;
  const std::size_t labels = f.info->label_names.size();

  ScratchLease lease;
  std::vector<SortKey>& keys = lease.scratch->keys;
  std::vector<Range>& work = lease.scratch->work;
  keys.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    SortKey& key = keys[i];
    key.index = i;
    key.offset = key.size = 0;
    if (labels != 0) {
      const TextSpan first = g.label_spans[samples[i].labels];
      const TextSpan last = g.label_spans[samples[i].labels + labels - 1];
      key.offset = first.offset;
      key.size = last.offset + last.size - first.offset;
    }
    Load(g.label_text, 0, key);
  }

  work.push_back({0, n, 0});
  while (!work.empty()) {
    const Range r = work.back();
    work.pop_back();
    if (r.depth != 0) {
      for (std::size_t k = r.begin; k < r.end; ++k) Load(g.label_text, r.depth, keys[k]);
    }
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(r.begin),
              keys.begin() + static_cast<std::ptrdiff_t>(r.end), Less);
    const std::size_t complete = (r.depth + 1) * kStep;
    for (std::size_t i = r.begin; i < r.end;) {
      std::size_t j = i + 1;
      while (j < r.end && SameWords(keys[i], keys[j])) ++j;
      // Blocks that end within these words are in their final place; equal ones repeat.
      std::size_t k = i;
      for (; k < j && keys[k].size <= complete; ++k) {
        if (k > i && keys[k].size == keys[k - 1].size) repeated.push_back(k);
      }
      if (j - k > 1) work.push_back({k, j, r.depth + 1});
      i = j;
    }
  }
  std::sort(repeated.begin(), repeated.end());
  std::vector<Sample>& before = lease.scratch->samples;
  before.assign(samples.begin(), samples.end());
  for (std::size_t k = 0; k < n; ++k) samples[k] = before[keys[k].index];
  return repeated;
}

std::span<const Family> RestOf(const Gathered& g, const Family& head) {
  const std::span<const Family> all(g.families);
  if (head.part != Part::kHead || all.empty() || &head < all.data() ||
      &head >= all.data() + all.size()) {
    return {};
  }
  const auto first = static_cast<std::size_t>(&head - all.data()) + 1;
  std::size_t end = first;
  while (end < all.size() && all[end].part == Part::kRest && all[end].info == head.info) ++end;
  return all.subspan(first, end - first);
}

namespace {

// Whether the labels of the own families' samples already lie front to back in sample order, a
// sample that shares the block of an earlier one (registry.cpp: Append) counting as in place.
bool InSampleOrder(const Gathered& g) {
  std::uint32_t span = 0;
  std::uint32_t offset = 0;
  std::size_t block = 0;
  for (const Family& f : g.families) {
    if (f.home != nullptr) continue;
    const std::size_t labels = f.info->label_names.size();
    for (const Sample& s : g.sample_blocks[block]) {
      if (labels == 0 || s.labels < span) continue;
      if (s.labels != span || g.label_spans[span].offset != offset) return false;
      const TextSpan last = g.label_spans[span + labels - 1];
      span += static_cast<std::uint32_t>(labels);
      offset = last.offset + last.size + 1;
    }
    ++block;
  }
  return span == g.label_spans.size() && offset == g.label_text.size();
}

}  // namespace

void CompactLabels(Gathered& g) {
  if (InSampleOrder(g)) return;
  std::string text;
  std::vector<TextSpan> spans;
  text.reserve(g.label_text.size());
  spans.reserve(g.label_spans.size());
  // Where each block already copied went, by its first span before: shared blocks stay shared.
  constexpr std::uint32_t kNotYet = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> moved(g.label_spans.size(), kNotYet);
  std::size_t block = 0;
  for (const Family& f : g.families) {
    if (f.home != nullptr) continue;
    std::vector<Sample>& samples = g.sample_blocks[block++];
    const std::size_t labels = f.info->label_names.size();
    if (labels == 0) continue;
    for (Sample& s : samples) {
      std::uint32_t& to = moved[s.labels];
      if (to != kNotYet) {
        s.labels = to;
        continue;
      }
      const TextSpan first = g.label_spans[s.labels];
      const TextSpan last = g.label_spans[s.labels + labels - 1];
      const auto base = static_cast<std::uint32_t>(text.size());
      text.append(g.label_text, first.offset, last.offset + last.size + 1 - first.offset);
      to = static_cast<std::uint32_t>(spans.size());
      for (std::size_t j = 0; j < labels; ++j) {
        const TextSpan span = g.label_spans[s.labels + j];
        spans.push_back({span.offset - first.offset + base, span.size});
      }
      s.labels = to;
    }
  }
  g.label_text = std::move(text);
  g.label_spans = std::move(spans);
}

}  // namespace tallisk::metrics
