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
struct Body {
  std::vector<std::shared_ptr<const std::string>> pieces;  // none empty

  std::size_t Size() const;
  std::string Joined() const;
};

// The whole body of `gathered` in `format`, compressed when `gzip` is given. The first encoding
// error ends the body where it is (a compressed one then lacks its trailer).
Body EncodeBody(const std::shared_ptr<const Gathered>& gathered, Format format,
                std::optional<GzipWriter> gzip);

}  // namespace tallisk::metrics
