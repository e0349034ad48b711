/*
 * Turns identifier texts into compact keys and back. ParseCanonical decides the form: a canonical
 * text becomes 16 bytes, another text a pool id. From and Find both go through it, so a lookup
 * builds the same key the store did.
 */
#include "store/compact_uid.h"

#include <cstring>

#include "util/ascii.h"

namespace tallisk::store {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Upper case is not canonical: it would not come back as written.
int LowerHexValue(char c) { return util::IsAsciiUpper(c) ? -1 : util::HexDigitValue(c); }

bool IsDash(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

bool ParseCanonical(std::string_view text, std::array<std::uint8_t, 16>& bytes) {
  if (text.size() != CompactUid::kCanonicalSize) return false;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsDash(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    const int hi = LowerHexValue(text[i]);
    // The digit groups have even lengths, so a pair never straddles a dash and the last one ends
    // at index 35, within the text. "3f" gives hi 3 and lo 15, hence the byte 0x3f.
    const int lo = LowerHexValue(text[++i]);
    if (hi < 0 || lo < 0 || IsDash(i)) return false;
    bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

CompactUid CompactUid::From(std::string_view text, TextPool& pool) {
  CompactUid u;
  if (!ParseCanonical(text, u.bytes)) u.text = pool.Intern(text);
  return u;
}

bool CompactUid::Find(std::string_view text, const TextPool& pool, CompactUid& out) {
  // ParseCanonical may leave some bytes behind before it fails, and key equality compares them.
  // Starting from zeroes, as From does, makes the same text give the same key.
  out = {};
  if (ParseCanonical(text, out.bytes)) return true;
  out.text = pool.Find(text);
  return out.text != TextPool::kNone;
}

// The view points into `out` or into the pool, so a caller must keep its buffer alive as long as
// the view.
std::string_view CompactUid::Text(const TextPool& pool, char (&out)[kCanonicalSize]) const {
  if (text != TextPool::kNone) return pool.Text(text);
  std::size_t n = 0;
  for (std::size_t i = 0; i < kCanonicalSize; ++i) {
    if (IsDash(i)) {
      out[i] = '-';
      continue;
    }
    out[i] = kDigits[bytes[n] >> 4];
    out[++i] = kDigits[bytes[n++] & 0xf];
  }
  return {out, kCanonicalSize};
}

std::string CompactUid::ToString(const TextPool& pool) const {
  char buffer[kCanonicalSize];
  return std::string(Text(pool, buffer));
}

std::size_t CompactUidHash::operator()(const CompactUid& u) const {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, u.bytes.data(), 8);
  std::memcpy(&b, u.bytes.data() + 8, 8);
  // Random UUIDs are already well mixed; the multiply spreads pooled ids and mixes the halves.
  return static_cast<std::size_t>((a ^ (b * 0x9e3779b97f4a7c15ULL) ^ u.text) *
                                  0xff51afd7ed558ccdULL);
}

}  // namespace tallisk::store
