#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tallisk::metrics {

// Text compressed once on its own, to be spliced into many gzip streams (GzipWriter::Splice):
// raw deflate that refers to nothing before it and ends on a byte boundary without a final block.
struct DeflatedPiece {
  std::string bytes;
  std::uint32_t crc = 0;   // CRC-32 of the text
  std::uint64_t size = 0;  // length of the text
};

// zlib's levels: the default, and the fastest, for large pieces made while a scrape waits
// (about 2.4 times as fast on exposition text, the output 13% larger).
constexpr int kDefaultLevel = 6;
constexpr int kFastLevel = 1;

// A streaming gzip (RFC 1952) compressor at a zlib level. The zlib state comes from a
// process-wide pool and goes back to it when the writer is destroyed, finished or not.
class GzipWriter {
 public:
  static Result<GzipWriter> Acquire(int level = kDefaultLevel);

  // `text` as a piece any writer can splice in, compressed at `level` (0 to 9): pieces of any
  // levels splice into one valid stream.
  static Result<DeflatedPiece> DeflateAlone(std::string_view text, int level = kDefaultLevel);

  GzipWriter(GzipWriter&&) noexcept;
  GzipWriter& operator=(GzipWriter&&) noexcept;
  ~GzipWriter();

  // Compresses `data`, appending whatever output is ready to `out`.
  Status Write(std::string_view data, std::string& out);
  // Takes `piece` as if its text had been written, without compressing it again: what was written
  // before is flushed to `out` so that nothing after refers back across the piece. The caller
  // sends piece.bytes right after `out` (bodies share them rather than copy them).
  Status Splice(const DeflatedPiece& piece, std::string& out);
  // Flushes the rest and the gzip trailer to `out`; the writer takes no more data after this.
  Status Finish(std::string& out);

  struct State;

 private:
  explicit GzipWriter(std::unique_ptr<State> state);
  void Begin(std::string& out);  // the gzip header, once
  std::unique_ptr<State> state_;
};

}  // namespace tallisk::metrics
