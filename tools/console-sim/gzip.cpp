/*
 * Answers whether an Accept-Encoding value permits gzip, and produces gzip members with zlib. Both
 * producers drive a Deflater, which owns the zlib state and releases it on scope exit. One
 * compresses its whole input in a single deflate call; the other streams a repeated chunk of
 * spaces through a small buffer.
 */
#include "gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <charconv>

#include "text.h"

namespace tallisk::sim {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// "q=0", "q=0.0", "q=0.000" refuse a coding; anything else keeps it.
bool RefusedByQuality(std::string_view params) {
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    std::string_view param = Trim(params.substr(0, semicolon));
    params =
        semicolon == std::string_view::npos ? std::string_view{} : params.substr(semicolon + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    double q = 1;
    const std::string_view value = param.substr(2);
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    // The first q parameter decides. A value that does not parse, such as "q=abc", leaves ec set
    // and so does not refuse the coding.
    return ec == std::errc() && q <= 0;
  }
  return false;
}

struct Deflater {
  z_stream stream{};
  bool ready = false;
  explicit Deflater(int level = Z_BEST_SPEED) {
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own wrapper.
    ready = deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  // A copy would share zlib's internal state, and both destructors would free it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

bool AcceptsGzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    const std::string_view coding = Trim(item.substr(0, semicolon));
    if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip") || coding == "*") {
      // For "br, gzip;q=0" the br item is passed over, then "q=0" is checked and the answer is
      // false.
      return semicolon == std::string_view::npos || !RefusedByQuality(item.substr(semicolon + 1));
    }
  }
  return false;
}

std::string Gzip(std::string_view data) {
  Deflater deflater;
  assert(deflater.ready);
  // deflateBound is the worst case for this stream, so a single Z_FINISH call can complete; the
  // unused tail is cut off below.
  std::string out(deflateBound(&deflater.stream, static_cast<uLong>(data.size())), '\0');
  deflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  deflater.stream.avail_in = static_cast<uInt>(data.size());
  deflater.stream.next_out = reinterpret_cast<Bytef*>(out.data());
  deflater.stream.avail_out = static_cast<uInt>(out.size());
  [[maybe_unused]] const int rc = deflate(&deflater.stream, Z_FINISH);
  assert(rc == Z_STREAM_END);
  out.resize(deflater.stream.total_out);
  return out;
}

std::string GzipBomb(std::size_t inflated_bytes) {
  Deflater deflater(Z_BEST_COMPRESSION);
  assert(deflater.ready);
  static const std::string kChunk(1 << 16, ' ');
  std::string out;
  char buffer[1 << 14];
  std::size_t left = inflated_bytes;
  int rc = Z_OK;
  // For 100000 bytes the first pass feeds 65536 with Z_NO_FLUSH, the second 34464 with Z_FINISH.
  // For 0 the first pass finishes at once, giving a valid empty member.
  while (rc != Z_STREAM_END) {
    const std::size_t n = std::min(left, kChunk.size());
    left -= n;
    deflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(kChunk.data()));
    deflater.stream.avail_in = static_cast<uInt>(n);
    // A full buffer may mean that more output is pending, so deflate runs again until it leaves
    // room. Only then may next_in be set to the next chunk.
    do {
      deflater.stream.next_out = reinterpret_cast<Bytef*>(buffer);
      deflater.stream.avail_out = sizeof buffer;
      rc = deflate(&deflater.stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - deflater.stream.avail_out);
    } while (deflater.stream.avail_out == 0);
  }
  return out;
}

}  // namespace tallisk::sim
