#include "metrics/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tallisk::metrics {

struct GzipWriter::State {
  z_stream z{};
  bool ready = false;  // deflateInit2 succeeded
  int level = kDefaultLevel;
  // The gzip wrapper is ours, so that spliced pieces count in the trailer.
  bool header_written = false;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  ~State() {
    if (ready) deflateEnd(&z);
  }
};

namespace {

constexpr int kRawWindowBits = -15;  // raw deflate: the writer adds the gzip header and trailer
constexpr int kMemLevel = 8;
// Each idle state holds about 256 KiB; a few of each level cover back-to-back scrapes without
// keeping a crowd's worth after a burst.
constexpr std::size_t kMaxIdle = 4;
constexpr int kLevels = 10;

struct Pool {
  std::mutex mutex;                                                           // guards idle
  std::array<std::vector<std::unique_ptr<GzipWriter::State>>, kLevels> idle;  // by level
};

// Never destroyed: writers may be released by threads that outlive static destruction.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void Release(std::unique_ptr<GzipWriter::State> state) {
  if (!state) return;
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  auto& idle = pool.idle.at(static_cast<std::size_t>(state->level));
  if (idle.size() < kMaxIdle) idle.push_back(std::move(state));
}

Status Deflate(z_stream& z, std::string_view data, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  while (true) {
    const std::size_t before = out.size();
    const std::size_t room = std::max(data.size() / 4, std::size_t{16} << 10);
    out.resize(before + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("gzip compression failed");
    // Done when the input is used up and zlib did not fill the whole buffer.
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return {};
  }
}

// zlib counts input in 32 bits.
constexpr std::size_t kMaxInput = std::size_t{1} << 30;

Status DeflateAll(z_stream& z, std::string_view data, std::string& out) {
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, kMaxInput);
    if (Status ok = Deflate(z, piece, Z_NO_FLUSH, out); !ok) return ok;
    data.remove_prefix(piece.size());
  }
  return {};
}

std::uint32_t Crc(std::uint32_t crc, std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

void AppendLittleEndian(std::uint32_t value, std::string& out) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

GzipWriter::GzipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipWriter::GzipWriter(GzipWriter&&) noexcept = default;
GzipWriter& GzipWriter::operator=(GzipWriter&& other) noexcept {
  if (this != &other) {
    Release(std::move(state_));
    state_ = std::move(other.state_);
  }
  return *this;
}
GzipWriter::~GzipWriter() { Release(std::move(state_)); }

Result<GzipWriter> GzipWriter::Acquire(int level) {
  if (level < 0 || level >= kLevels) return Fail("gzip compression level out of range");
  std::unique_ptr<State> state;
  {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    auto& idle = pool.idle[static_cast<std::size_t>(level)];
    if (!idle.empty()) {
      state = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (state) {
    if (deflateReset(&state->z) != Z_OK) return Fail("gzip compressor reset failed");
    state->header_written = false;
    state->crc = 0;
    state->size = 0;
    return GzipWriter(std::move(state));
  }
  state = std::make_unique<State>();
  state->level = level;
  if (deflateInit2(&state->z, level, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Fail("gzip compressor setup failed");
  }
  state->ready = true;
  return GzipWriter(std::move(state));
}

Result<DeflatedPiece> GzipWriter::DeflateAlone(std::string_view text, int level) {
  Result<GzipWriter> writer = Acquire(level);
  if (!writer) return std::unexpected(writer.error());
  DeflatedPiece piece;
  z_stream& z = writer->state_->z;
  if (Status ok = DeflateAll(z, text, piece.bytes); !ok) return std::unexpected(ok.error());
  // Byte-aligned and without a final block, so that more can follow it.
  if (Status ok = Deflate(z, {}, Z_SYNC_FLUSH, piece.bytes); !ok) {
    return std::unexpected(ok.error());
  }
  piece.bytes.shrink_to_fit();
  piece.crc = Crc(0, text);
  piece.size = text.size();
  return piece;
}

void GzipWriter::Begin(std::string& out) {
  if (state_->header_written) return;
  state_->header_written = true;
  // Magic, deflate, no flags, no time, no extra flags, Unix: what zlib's own wrapper writes.
  out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
}

Status GzipWriter::Write(std::string_view data, std::string& out) {
  Begin(out);
  state_->crc = Crc(state_->crc, data);
  state_->size += data.size();
  return DeflateAll(state_->z, data, out);
}

Status GzipWriter::Splice(const DeflatedPiece& piece, std::string& out) {
  Begin(out);
  // A full flush ends on a byte boundary and forgets the window: nothing written later can point
  // back past the piece into text the decompressor would not find there.
  if (Status ok = Deflate(state_->z, {}, Z_FULL_FLUSH, out); !ok) return ok;
  state_->crc = static_cast<std::uint32_t>(
      crc32_combine(state_->crc, piece.crc, static_cast<z_off_t>(piece.size)));
  state_->size += piece.size;
  return {};
}

Status GzipWriter::Finish(std::string& out) {
  Begin(out);
  if (Status ok = Deflate(state_->z, {}, Z_FINISH, out); !ok) return ok;
  AppendLittleEndian(state_->crc, out);
  AppendLittleEndian(static_cast<std::uint32_t>(state_->size), out);  // modulo 2^32
  return {};
}

}  // namespace tallisk::metrics
