#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/family.h"
#include "metrics/gzip.h"
#include "metrics/negotiation.h"

namespace tallisk::metrics {

// A whole body as its pieces in order, immutable once made. The encoding of a family reused from
// an earlier gathering, plain or compressed, is one piece of its own, shared with every body that
// reuses it.
struct EncodedBody {
  std::vector<std::shared_ptr<const std::string>> pieces;  // none empty

  std::size_t Size() const;
  std::string Joined() const;
};

// The whole body of `gathered` in `format`, compressed when `gzip` is given. The first encoding
// error ends the body where it is (a compressed one then lacks its trailer). The reused families'
// encodings still missing are made on this thread and one helper thread, which ends before this
// returns; the families' samples are only read, and the encodings are stored under their rule
// (EncodingMemo), a compressed body letting go of the plain ones no plain body used since the
// compressed body before, and handing their pages back to the system when they were large. The
// compressed pieces of a pieced collector's families are made at kFastLevel.
EncodedBody EncodeBody(const std::shared_ptr<const Gathered>& gathered, Format format,
                       std::optional<GzipWriter> gzip);

}  // namespace tallisk::metrics
