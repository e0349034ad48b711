#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace tallisk::metrics {

struct DeflatedPiece;

// The encodings of a family that later gatherings reuse unchanged, one slot per exposition format
// (indexed by Format), each made by the first body that needs it and then shared read-only; the
// same for their compressed forms.
// The plain slot of a format is kept only while plain bodies use it: a compressed body clears it
// when no plain body took it since the compressed body before (`plain_used`, per format, says
// whether one did; a plain body sets it, a compressed body clears it). So a crowd scraping with
// gzip holds only the compressed form, and a plain body that finds the slot cleared makes it again
// from the samples, which the reused gathering still holds.
// Synchronisation rule: `mutex` guards every member. A compressed slot, once set, is never
// replaced; a plain slot is set only while empty and may be cleared. What a slot holds is
// immutable, and a body copies the shared_ptr under the mutex, so a cleared slot never frees bytes
// a body still sends.
struct EncodingMemo {
  std::mutex mutex;
  std::array<std::shared_ptr<const std::string>, 4> slots;
  std::array<std::shared_ptr<const DeflatedPiece>, 4> deflated;
  std::array<bool, 4> plain_used{};
};

}  // namespace tallisk::metrics
