#include "metrics/family.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace tallisk::metrics {
namespace {

// Samples are ordered through an order-preserving encoding of their label values: each 0x00
// byte of a value becomes 00 01 and values are separated by 00 00, so comparing encodings byte
// by byte orders samples as comparing their label values one by one does. The encodings are
// compared 24 bytes at a time as three big-endian words; samples that tie are sorted again on
// their next 24 bytes, so comparisons stay on integers.
struct SortKey {
  std::uint64_t word[3];
  std::uint32_t offset;  // of the encoding in the family's key buffer
  std::uint32_t size;
  Sample sample;  // carried along, so the sorted samples are read back in order
};

constexpr std::size_t kStep = sizeof(SortKey::word);

void Encode(std::string_view value, std::string& out) {
  if (value.find('\0') == std::string_view::npos) {
    out += value;
    return;
  }
  for (char c : value) {
    if (c == '\0') {
      out += '\0';
      out += '\1';
    } else {
      out += c;
    }
  }
}

void Load(const std::string& encodings, std::size_t depth, SortKey& key) {
  unsigned char bytes[kStep] = {};
  const std::size_t from = depth * kStep;
  if (key.size > from) {
    std::memcpy(bytes, encodings.data() + key.offset + from, std::min(kStep, key.size - from));
  }
  std::memcpy(key.word, bytes, kStep);
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t& w : key.word) w = std::byteswap(w);
  }
}

bool SameWords(const SortKey& a, const SortKey& b) {
  return a.word[0] == b.word[0] && a.word[1] == b.word[1] && a.word[2] == b.word[2];
}

// Shorter first among equal words: a shorter encoding is then a prefix of the longer one.
bool Less(const SortKey& a, const SortKey& b) {
  for (int w = 0; w < 3; ++w) {
    if (a.word[w] != b.word[w]) return a.word[w] < b.word[w];
  }
  return a.size < b.size;
}

struct Range {
  std::size_t begin, end, depth;
};

// Buffers of one sort, pooled: fresh multi-megabyte buffers cost a page fault per page on every
// scrape.
struct Scratch {
  std::string encodings;
  std::vector<SortKey> keys;
  std::vector<Range> work;
};

constexpr std::size_t kMaxIdleScratch = 4;
constexpr std::size_t kMaxPooledBytes = 64 << 20;

struct ScratchPool {
  std::mutex mutex;  // guards idle
  std::vector<std::unique_ptr<Scratch>> idle;
};

ScratchPool& ThePool() {
  static ScratchPool* pool = new ScratchPool;  // never destroyed, like the scrapes using it
  return *pool;
}

struct ScratchLease {
  std::unique_ptr<Scratch> scratch;
  ScratchLease() {
    ScratchPool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      scratch = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
    if (!scratch) scratch = std::make_unique<Scratch>();
  }
  ~ScratchLease() {
    if (scratch->encodings.capacity() + scratch->keys.capacity() * sizeof(SortKey) >
        kMaxPooledBytes) {
      return;
    }
    scratch->encodings.clear();
    scratch->keys.clear();
    scratch->work.clear();
    ScratchPool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    if (pool.idle.size() < kMaxIdleScratch) pool.idle.push_back(std::move(scratch));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
};

// For families whose encodings do not fit 32-bit offsets.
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
  const std::size_t labels = f.info->label_names.size();

  ScratchLease lease;
  std::string& encodings = lease.scratch->encodings;
  std::vector<SortKey>& keys = lease.scratch->keys;
  std::vector<Range>& work = lease.scratch->work;
  keys.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t offset = encodings.size();
    for (std::size_t j = 0; j < labels; ++j) {
      if (j != 0) encodings.append(2, '\0');
      Encode(LabelValue(g, f, f.samples[i], j), encodings);
    }
    if (encodings.size() > std::numeric_limits<std::uint32_t>::max()) {
      return SortByComparison(g, f);
    }
    keys.push_back({{}, static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(encodings.size() - offset), f.samples[i]});
  }

  work.push_back({0, n, 0});
  while (!work.empty()) {
    const Range r = work.back();
    work.pop_back();
    for (std::size_t k = r.begin; k < r.end; ++k) Load(encodings, r.depth, keys[k]);
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(r.begin),
              keys.begin() + static_cast<std::ptrdiff_t>(r.end), Less);
    const std::size_t complete = (r.depth + 1) * kStep;
    for (std::size_t i = r.begin; i < r.end;) {
      std::size_t j = i + 1;
      while (j < r.end && SameWords(keys[i], keys[j])) ++j;
      // Encodings that end within these words are in their final place; equal ones repeat.
      std::size_t k = i;
      for (; k < j && keys[k].size <= complete; ++k) {
        if (k > i && keys[k].size == keys[k - 1].size) repeated.push_back(k);
      }
      if (j - k > 1) work.push_back({k, j, r.depth + 1});
      i = j;
    }
  }
  std::sort(repeated.begin(), repeated.end());
  for (std::size_t k = 0; k < n; ++k) f.samples[k] = keys[k].sample;
  return repeated;
}

}  // namespace tallisk::metrics
