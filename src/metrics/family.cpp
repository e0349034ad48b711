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

// Buffers of one sort. One set is kept for the next gathering: fresh multi-megabyte buffers cost
// a page fault per page on every scrape. A set grown past kMaxPooledBytes is released instead.
struct Scratch {
  std::vector<SortKey> keys;
  std::vector<Range> work;
  std::vector<Sample> samples;
  std::size_t Bytes() const {
    return keys.capacity() * sizeof(SortKey) + work.capacity() * sizeof(Range) +
           samples.capacity() * sizeof(Sample);
  }
};

constexpr std::size_t kMaxPooledBytes = 8 << 20;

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
std::vector<std::size_t> SortByComparison(const Gathered& g, Family& f) {
  std::stable_sort(f.samples.begin(), f.samples.end(), [&](const Sample& a, const Sample& b) {
    return CompareSamples(g, f, a, b) < 0;
  });
  std::vector<std::size_t> repeated;
  for (std::size_t k = 1; k < f.samples.size(); ++k) {
    if (CompareSamples(g, f, f.samples[k - 1], f.samples[k]) == 0) repeated.push_back(k);
  }
  return repeated;
}

}  // namespace

int CompareSamples(const Gathered& g, const Family& f, const Sample& a, const Sample& b) {
  for (std::size_t j = 0; j < f.info->label_names.size(); ++j) {
    if (int c = LabelValue(g, f, a, j).compare(LabelValue(g, f, b, j)); c != 0) return c;
  }
  return 0;
}

std::vector<std::size_t> SortSamples(const Gathered& g, Family& f) {
  std::vector<std::size_t> repeated;
  const std::size_t n = f.samples.size();
  if (n < 2) return repeated;
  // Collectors that send their samples in order (the job counts do) cost one pass.
  std::size_t ascending = 1;
  while (ascending < n &&
         CompareSamples(g, f, f.samples[ascending - 1], f.samples[ascending]) < 0) {
    ++ascending;
  }
  if (ascending == n) return repeated;
  if (f.nul_in_labels) return SortByComparison(g, f);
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
      const TextSpan first = g.label_spans[f.samples[i].labels];
      const TextSpan last = g.label_spans[f.samples[i].labels + labels - 1];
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
  before.assign(f.samples.begin(), f.samples.end());
  for (std::size_t k = 0; k < n; ++k) f.samples[k] = before[keys[k].index];
  return repeated;
}

void CompactLabels(Gathered& g) {
  std::string text;
  std::vector<TextSpan> spans;
  text.reserve(g.label_text.size());
  spans.reserve(g.label_spans.size());
  for (Family& f : g.families) {
    const std::size_t labels = f.info->label_names.size();
    if (labels == 0) continue;
    for (std::size_t k = 0; k < f.samples.size(); ++k) {
      Sample& s = f.samples[k];
      const TextSpan first = g.label_spans[s.labels];
      const TextSpan last = g.label_spans[s.labels + labels - 1];
      const auto base = static_cast<std::uint32_t>(text.size());
      text.append(g.label_text, first.offset, last.offset + last.size + 1 - first.offset);
      const auto at = static_cast<std::uint32_t>(spans.size());
      for (std::size_t j = 0; j < labels; ++j) {
        const TextSpan span = g.label_spans[s.labels + j];
        spans.push_back({span.offset - first.offset + base, span.size});
      }
      s.labels = at;
    }
  }
  g.label_text = std::move(text);
  g.label_spans = std::move(spans);
}

}  // namespace tallisk::metrics
