#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tallisk::metrics {

// A streaming gzip (RFC 1952) compressor at level 6. The zlib state comes from a process-wide
// pool and goes back to it when the writer is destroyed, finished or not.
class GzipWriter {
 public:
  static Result<GzipWriter> Acquire();

  GzipWriter(GzipWriter&&) noexcept;
  GzipWriter& operator=(GzipWriter&&) noexcept;
  ~GzipWriter();

  // Compresses `data`, appending whatever output is ready to `out`.
  Status Write(std::string_view data, std::string& out);
  // Flushes the rest and the gzip trailer to `out`; the writer takes no more data after this.
  Status Finish(std::string& out);

  struct State;

 private:
  explicit GzipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallisk::metrics
