#include "metrics/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tallisk::metrics {

struct GzipWriter::State {
  z_stream z{};
  bool ready = false;  // deflateInit2 succeeded
  ~State() {
    if (ready) deflateEnd(&z);
  }
};

namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // +16 selects the gzip wrapper
constexpr int kMemLevel = 8;
// Each idle state holds about 256 KiB; a few cover back-to-back scrapes without keeping a
// crowd's worth after a burst.
constexpr std::size_t kMaxIdle = 4;

struct Pool {
  std::mutex mutex;  // guards idle
  std::vector<std::unique_ptr<GzipWriter::State>> idle;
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
  if (pool.idle.size() < kMaxIdle) pool.idle.push_back(std::move(state));
}

Status Deflate(z_stream& z, std::string_view data, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  while (true) {
    const std::size_t before = out.size();
    const std::size_t room = std::max<std::size_t>(data.size() / 4, 16 * 1024);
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

Result<GzipWriter> GzipWriter::Acquire() {
  std::unique_ptr<State> state;
  {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      state = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (state) {
    if (deflateReset(&state->z) != Z_OK) return Fail("gzip compressor reset failed");
    return GzipWriter(std::move(state));
  }
  state = std::make_unique<State>();
  if (deflateInit2(&state->z, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Fail("gzip compressor setup failed");
  }
  state->ready = true;
  return GzipWriter(std::move(state));
}

Status GzipWriter::Write(std::string_view data, std::string& out) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;  // zlib counts input in 32 bits
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, kPiece);
    if (Status ok = Deflate(state_->z, piece, Z_NO_FLUSH, out); !ok) return ok;
    data.remove_prefix(piece.size());
  }
  return {};
}

Status GzipWriter::Finish(std::string& out) { return Deflate(state_->z, {}, Z_FINISH, out); }

}  // namespace tallisk::metrics
