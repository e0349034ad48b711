#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector.h"
#include "metrics/family.h"
#include "util/error.h"

namespace tallisk::metrics {

// A set of collectors gathered together. Registration happens before serving; gathering may run
// from any number of threads at once.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Refuses a collector that describes nothing, an invalid descriptor, a descriptor whose name and
  // constant label values are already registered, and one whose name is registered with another
  // help text or other label names. On error nothing is registered.
  Status Register(std::shared_ptr<Collector> collector);

  // Runs every collector and returns the families that have samples, sorted by name, each with its
  // samples sorted by label values in label-name order. A collector that tells its generation and
  // has its families to itself is run only when the generation differs from its last gathering
  // under this registration; otherwise that gathering (samples and the encodings made of them so
  // far) is reused: the registry keeps the last one of each such collector. A collector gathered in
  // pieces (piece_collector.h) with its families to itself has each piece reused that way on its
  // own, and its families listed as a Head and Rest parts (family.h). Inconsistent samples (a
  // repeated series, a type that differs from the family's, a wrong number of label values, a label
  // value that is not UTF-8, an unregistered descriptor) fail the whole gathering; with several
  // problems the error reads "N error(s) occurred:" followed by "\n* problem" for each.
  Result<Gathered> Gather() const;

  // The collector that registered the family `name`, or null.
  std::shared_ptr<Collector> CollectorOf(std::string_view name) const;

  struct Snapshot;
  struct Memos;

 private:
  // As Reuse, for a collector gathered in pieces: only the pieces whose generation moved.
  std::shared_ptr<const Gathered> ReusePieces(const std::shared_ptr<const Snapshot>& snap,
                                              std::size_t collector,
                                              std::vector<std::string>& errors) const;
  std::shared_ptr<const Gathered> Reuse(const std::shared_ptr<const Snapshot>& snap,
                                        std::size_t collector, std::uint64_t generation,
                                        std::vector<std::string>& errors) const;

  mutable std::mutex mutex_;  // guards the swap of snapshot_, which itself is immutable
  std::shared_ptr<const Snapshot> snapshot_;
  // The last gathering of each collector that tells its generation. Owned by the registry, written
  // by any gathering: one mutex inside guards the table; a stored gathering is immutable and
  // shared with the scrapes that reuse it, and so are its encodings once made (EncodingMemo).
  std::unique_ptr<Memos> memos_;
};

// The process-wide registry, created by its first use (main makes that the first thing it does)
// with the process collector and then the runtime collector registered.
Registry& DefaultRegistry();

}  // namespace tallisk::metrics
