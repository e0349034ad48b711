#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tallisk::store {

// The rarely read members of a cached record, packed one after another into one small heap block:
// unsigned numbers as LEB128 varints, signed ones zig-zag encoded first, doubles as their 8 bytes,
// texts as a varint length and their bytes. A record's reader walks the members in the order its
// writer put them; nothing in the block says which member is which.
class PackedWriter {
 public:
  void Clear() { buffer_.clear(); }
  void Unsigned(std::uint64_t v) {
    while (v >= 0x80) {
      buffer_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    buffer_.push_back(static_cast<char>(v));
  }
  void Signed(std::int64_t v) {
    Unsigned((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }
  void Real(double v) {
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    buffer_.append(bytes, sizeof v);
  }
  void Text(std::string_view s) {
    Unsigned(s.size());
    buffer_.append(s);
  }
  // The packed members, valid until the next Clear or write.
  std::string_view Packed() const { return buffer_; }

 private:
  std::string buffer_;  // reused from record to record by the one writer
};

class PackedReader {
 public:
  explicit PackedReader(const char* at) : at_(reinterpret_cast<const unsigned char*>(at)) {}
  std::uint64_t Unsigned() {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = *at_++;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
  }
  std::int64_t Signed() {
    const std::uint64_t u = Unsigned();
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
  }
  double Real() {
    double v;
    std::memcpy(&v, at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string_view Text() {
    const std::size_t n = Unsigned();
    std::string_view s(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return s;
  }
  // Where the next member begins.
  const char* At() const { return reinterpret_cast<const char*>(at_); }

 private:
  const unsigned char* at_;
};

}  // namespace tallisk::store
