/*
 * Lets tests check gzip output by inflating it with zlib, 16 KiB at a time, and returning the
 * plain text for comparison.
 */
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace tallisk::metrics::testing {

// Decompresses one complete gzip stream; nullopt when it is malformed or truncated.
inline std::optional<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  // 15 + 16 selects the largest window and makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[16384];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  // Truncated input ends the loop without Z_STREAM_END. Bytes after the trailer fail as well, so a
  // second gzip member yields nullopt.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace tallisk::metrics::testing
