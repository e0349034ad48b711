#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "metrics/detail/gather_state.h"
#include "metrics/encoding_memo.h"
#include "metrics/piece_collector.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"

// The gatherings of collectors that tell their generation, kept and reused while it holds, and
// those of collectors gathered in pieces, put together from the pieces kept.
namespace tallisk::metrics {

namespace {

// The families of one collector on their own, ready to be reused; null after problems, which are
// added to `errors`. `previous`, its last gathering under this registration if any, only tells how
// much room to make, so the buffers are not grown by doubling and copying.
template <class Collect>
std::shared_ptr<const Gathered> GatherAlone(const Registry::Snapshot& snap, Collect&& collect,
                                            const Gathered* previous,
                                            std::vector<std::string>& errors) {
  auto out = std::make_shared<Gathered>();
  detail::GatherState state{&snap, out.get(), {}, {}};
  state.families.resize(snap.families.size());
  if (previous != nullptr) {
    out->label_text.reserve(previous->label_text.size());
    out->label_spans.reserve(previous->label_spans.size());
    std::size_t i = 0;
    for (const Family& f : previous->families) {
      while (i < snap.families.size() && snap.families[i] != f.info) ++i;
      if (i < snap.families.size()) state.families[i].samples.reserve(f.samples.size());
    }
  }
  MetricSink sink(state);
  collect(sink);
  detail::ListFamilies(snap, state);
  if (!state.errors.empty()) {
    errors.insert(errors.end(), state.errors.begin(), state.errors.end());
    return nullptr;
  }
  CompactLabels(*out);
  for (Family& f : out->families) f.encodings = std::make_shared<EncodingMemo>();
  out->label_text.shrink_to_fit();  // kept until the piece changes; reserved for the last one
  out->label_spans.shrink_to_fit();
  return out;
}

// The pieces of one collector as one gathering: for each family, in name order, a Head and then
// the family's samples of each piece, in piece order, as Rest parts that keep their own
// encodings. Null when the pieces disagree on a family's type (added to `errors`).
std::shared_ptr<const Gathered> PutTogether(const Registry::Snapshot& snap,
                                            const std::vector<Registry::Memos::Piece>& pieces,
                                            std::vector<std::string>& errors) {
  auto out = std::make_shared<Gathered>();
  struct From {
    const Family* family;
    const Gathered* home;
  };
  std::vector<std::vector<From>> by_family(snap.families.size());
  for (const Registry::Memos::Piece& piece : pieces) {
    std::size_t i = 0;
    for (const Family& f : piece.gathered->families) {
      while (snap.families[i] != f.info) ++i;  // both in name order
      by_family[i].push_back({&f, piece.gathered.get()});
    }
    out->kept.push_back(piece.gathered);
  }
  for (std::size_t i = 0; i < by_family.size(); ++i) {
    if (by_family[i].empty()) continue;
    const ValueType type = by_family[i].front().family->type;
    Family& head = out->families.emplace_back(
        Family{snap.families[i], type, {}, false, nullptr, std::make_shared<EncodingMemo>()});
    head.part = Part::kHead;
    for (const From& from : by_family[i]) {
      const Family& f = *from.family;
      if (f.type != type) {
        errors.push_back(fmt::format("collected metric \"{}\" as {}, but its family is a {}",
                                     f.info->name, TypeName(f.type), TypeName(type)));
        return nullptr;
      }
      Family& rest = out->families.emplace_back(f);
      rest.home = from.home;
      rest.part = Part::kRest;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const Gathered> Registry::Reuse(const std::shared_ptr<const Snapshot>& snap,
                                                std::size_t c, std::uint64_t generation,
                                                std::vector<std::string>& errors) const {
  const Collector* collector = snap->collectors[c].get();
  std::shared_ptr<const Gathered> previous;
  {
    std::lock_guard lock(memos_->mutex);
    auto it = memos_->last.find(collector);
    if (it != memos_->last.end() && it->second.snapshot == snap) {
      if (it->second.generation == generation) return it->second.gathered;
      previous = it->second.gathered;
    }
  }
  std::shared_ptr<const Gathered> fresh = GatherAlone(
      *snap, [&](MetricSink& sink) { collector->Collect(sink); }, previous.get(), errors);
  previous.reset();  // before the new one is stored, so both are not held longer than needed
  if (fresh) {
    std::lock_guard lock(memos_->mutex);
    Memos::Entry& entry = memos_->last[collector];
    entry = {snap, generation, fresh, {}};
  }
  // What the collector counted into while it gathered (its tables of label texts, tens of
  // thousands of small blocks for the data sets) is freed now, between blocks the new gathering
  // keeps: resident until trimmed. A rebuild comes only after a refresh stored something, so this
  // is rare. glibc-wide, like the refresh runs' trim.
  if (fresh) malloc_trim(0);
  return fresh;
}

std::shared_ptr<const Gathered> Registry::ReusePieces(const std::shared_ptr<const Snapshot>& snap,
                                                      std::size_t c,
                                                      std::vector<std::string>& errors) const {
  const PiecedCollector& collector = *snap->pieced[c];
  const std::vector<PiecedCollector::Piece> now = collector.Pieces();
  std::vector<Memos::Piece> before;
  {
    std::lock_guard lock(memos_->mutex);
    auto it = memos_->last.find(&collector);
    if (it != memos_->last.end() && it->second.snapshot == snap) {
      const std::vector<Memos::Piece>& last = it->second.pieces;
      auto same = [](const Memos::Piece& a, const PiecedCollector::Piece& b) {
        return a.id == b.id && a.generation == b.generation;
      };
      if (std::equal(last.begin(), last.end(), now.begin(), now.end(), same)) {
        return it->second.gathered;
      }
      before = last;
    }
  }
  std::unordered_map<std::uint64_t, const Memos::Piece*> by_id;
  for (const Memos::Piece& piece : before) by_id.emplace(piece.id, &piece);
  std::vector<Memos::Piece> pieces;
  pieces.reserve(now.size());
  for (const PiecedCollector::Piece& piece : now) {
    auto it = by_id.find(piece.id);
    const Memos::Piece* last = it == by_id.end() ? nullptr : it->second;
    if (last != nullptr && last->generation == piece.generation) {
      pieces.push_back(*last);
      continue;
    }
    std::shared_ptr<const Gathered> fresh = GatherAlone(
        *snap, [&](MetricSink& sink) { collector.CollectPiece(piece.id, sink); },
        last != nullptr ? last->gathered.get() : nullptr, errors);
    if (!fresh) return nullptr;
    pieces.push_back({piece.id, piece.generation, std::move(fresh)});
  }
  before.clear();  // before the new pieces are stored, so replaced ones are not held longer
  by_id.clear();
  std::shared_ptr<const Gathered> together = PutTogether(*snap, pieces, errors);
  if (together) {
    std::lock_guard lock(memos_->mutex);
    memos_->last[&collector] = {snap, 0, together, std::move(pieces)};
  }
  return together;
}

}  // namespace tallisk::metrics
