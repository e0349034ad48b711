#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "metrics/family.h"
#include "metrics/piece_collector.h"
#include "metrics/registry.h"

// What the registry's three files share: a registration (Snapshot), the reused gatherings (Memos)
// and the state of one gathering that a MetricSink sends into. Private to the library.
namespace tallisk::metrics::detail {

struct DescRef {
  std::uint32_t family;
  std::uint32_t source;
  std::uint32_t collector;
};

}  // namespace tallisk::metrics::detail

namespace tallisk::metrics {

struct Registry::Snapshot {
  std::vector<std::shared_ptr<Collector>> collectors;
  std::vector<bool> alone;  // by collector: no other collector sends to its families
  std::vector<const PiecedCollector*> pieced;  // by collector: itself when gathered in pieces
  std::vector<std::shared_ptr<const FamilyInfo>> families;  // sorted by name
  std::unordered_map<const Desc*, detail::DescRef> index;
  std::set<std::string> ids;
};

// What each collector that tells its generation sent last, to be reused while the generation
// holds. Synchronisation rule: `mutex` guards `last`; a stored gathering is immutable and shared
// with the scrapes that reuse it.
struct Registry::Memos {
  struct Piece {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const Gathered> gathered;  // the piece on its own
  };
  struct Entry {
    std::shared_ptr<const Snapshot> snapshot;  // the registration it was gathered under
    std::uint64_t generation = 0;
    std::shared_ptr<const Gathered> gathered;  // of a pieced collector: its pieces put together
    std::vector<Piece> pieces;                 // of a pieced collector, in its order
  };
  std::mutex mutex;
  std::unordered_map<const Collector*, Entry> last;
};

}  // namespace tallisk::metrics

namespace tallisk::metrics::detail {

struct GatherFamily {
  std::vector<Sample> samples;
  ValueType type = ValueType::kUntyped;
  bool typed = false;
  bool nul_in_labels = false;
};

struct GatherState {
  const Registry::Snapshot* snapshot;
  Gathered* out;
  std::vector<GatherFamily> families;
  std::vector<std::string> errors;
  const Desc* last_desc = nullptr;  // the job collector sends long runs of one descriptor
  DescRef last_ref{};
  // The label block of the sample sent last, which the next one shares when its values are the
  // same: a collector sends several families of one object in a row (a job's status, times and
  // sizes), and their labels are then stored once.
  std::uint32_t last_first = 0;
  std::uint32_t last_labels = 0;
  bool last_nul = false;
};

// Sorts the samples of each family of `state` that has any, records repeated series as problems
// and lists those families in the gathering, in name order.
void ListFamilies(const Registry::Snapshot& snap, GatherState& state);

}  // namespace tallisk::metrics::detail
