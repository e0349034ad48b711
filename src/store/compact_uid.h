#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/text_pool.h"

namespace tallisk::store {

// An identifier as the caches key their records: the 16 bytes of a canonical UUID text
// (8-4-4-4-12 lower-case hex digits), or, for any other text, its id in a TextPool. The console
// writes canonical UUIDs, so a key costs 20 bytes instead of a 36-character string; the text is
// given back exactly as it came.
struct CompactUid {
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t text = TextPool::kNone;  // kNone: canonical, held in `bytes`

  bool operator==(const CompactUid&) const = default;

  // Interns non-canonical texts into `pool`.
  static CompactUid From(std::string_view text, TextPool& pool);
  // As From, but without adding to `pool`; false when the text was never interned there.
  static bool Find(std::string_view text, const TextPool& pool, CompactUid& out);

  static constexpr std::size_t kCanonicalSize = 36;
  // Writes the canonical text into `out` (kCanonicalSize chars) or returns the pooled text.
  std::string_view Text(const TextPool& pool, char (&out)[kCanonicalSize]) const;
  std::string ToString(const TextPool& pool) const;
};

struct CompactUidHash {
  std::size_t operator()(const CompactUid& u) const;
};

}  // namespace tallisk::store
