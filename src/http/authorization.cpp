/*
 * Turns the value of an Authorization header into a user and a password. The parser matches the
 * scheme, strips the blanks around the token and passes the rest to the base64 decoder, which
 * looks up each symbol in a constant table. A failure at any step yields nullopt, so a caller gets
 * both parts or neither.
 */
#include "http/authorization.h"

#include <array>
#include <cstdint>

#include "util/ascii.h"

namespace tallisk::http {
namespace {

constexpr std::uint8_t kInvalid = 0xff;

// Indexed by the unsigned byte; real values run from 0 ('A') to 63 ('/'), so kInvalid cannot clash
// with one.
constexpr std::array<std::uint8_t, 256> kDecode = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    ++padding;
    // In range: a non-empty text has at least four characters here.
    if (text[text.size() - 2] == '=') ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data = text.size() - padding;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == kInvalid) return std::nullopt;  // also a '=' before the end
    // Four symbols make 24 bits, or three bytes: "TWFu" gives 19, 22, 5, 46 and so "Man".
    bits = (bits << 6) | v;
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The last group holds two or three symbols before its padding: one or two more bytes.
  if (count == 2) {
    // Twelve bits hold one byte and four filler bits: "TQ==" gives 1232, and 1232 >> 4 is 77, 'M'.
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view value) {
  constexpr std::string_view kScheme = "basic";
  // The size check comes first, so the index is valid.
  if (value.size() <= kScheme.size() || !IsSpace(value[kScheme.size()])) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (util::AsciiLower(value[i]) != kScheme[i]) return std::nullopt;
  }
  value.remove_prefix(kScheme.size());
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsSpace(value.back())) value.remove_suffix(1);
  auto decoded = DecodeBase64(value);
  if (!decoded) return std::nullopt;
  // An empty token decodes to an empty string and is refused here, for want of a colon.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace tallisk::http
