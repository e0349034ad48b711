#pragma once

#include <memory>
#include <optional>

#include "http/message.h"
#include "metrics/family.h"
#include "metrics/gzip.h"
#include "metrics/negotiation.h"

namespace tallisk::metrics {

// The streamed body of one scrape: each pull encodes the next family (or several, while the
// compressor holds back output) in `format`, compressed when `gzip` is given. A piece is never
// empty. The first encoding error ends the body where it is; dropping the source midway stops
// the encoding and returns the compressor to its pool.
http::BodySource NewBodySource(std::shared_ptr<const Gathered> gathered, Format format,
                               std::optional<GzipWriter> gzip);

}  // namespace tallisk::metrics
