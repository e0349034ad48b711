/*
 * Keeps the registered collectors and gathers their samples into one list of families sorted by
 * name. Register builds a changed copy of the current snapshot and publishes it only when every
 * check has passed; Gather and CollectorOf take the snapshot pointer under the mutex and then work
 * without the lock. Gather either reuses a collector's earlier gathering or collects it into
 * per-family buffers, checks names across both, and merges them into the result. Errors are pooled
 * along the way, and a single one fails the whole gathering.
 */
#include "metrics/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "metrics/detail/gather_state.h"
#include "metrics/piece_collector.h"
#include "metrics/text_format.h"

namespace tallisk::metrics {

namespace {

// A descriptor's identity: its name and constant label values. 0xFF never occurs in UTF-8 or in a
// metric name, so it separates the parts unambiguously.
std::string DescId(const Desc& desc) {
  // Sorted through pointers to spare copying the labels. The sort makes the identity independent
  // of the order in which constant labels were given.
  std::vector<const LabelPair*> labels;
  labels.reserve(desc.const_labels.size());
  for (const LabelPair& l : desc.const_labels) labels.push_back(&l);
  std::sort(labels.begin(), labels.end(),
            [](const LabelPair* a, const LabelPair* b) { return a->name < b->name; });
  std::string id = desc.name;
  for (const LabelPair* l : labels) {
    id += '\xff';
    id += l->name;
    id += '\xff';
    id += l->value;
  }
  return id;
}

// Merges variable and constant labels into one list sorted by name. `label_names` receives the
// names, and source.labels says at the same position where each value comes from: an index into
// the variable labels, or -1 with the constant value. Variable "method" and constant code="200"
// give the names code, method and the sources {-1, "200"}, {0, {}}.
FamilySource MakeSource(std::shared_ptr<const Desc> desc, std::vector<std::string>& label_names) {
  FamilySource source{std::move(desc), {}};
  struct Named {
    std::string_view name;
    LabelSource from;
  };
  std::vector<Named> all;
  // `desc` has been moved from, so the descriptor is reached through `source`, which also keeps
  // alive the names that `all` views.
  const Desc& d = *source.desc;
  for (std::size_t i = 0; i < d.variable_labels.size(); ++i) {
    all.push_back({d.variable_labels[i], {static_cast<int>(i), {}}});
  }
  for (const LabelPair& l : d.const_labels) all.push_back({l.name, {-1, l.value}});
  std::sort(all.begin(), all.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  // The caller passes the same vector for each descriptor, so the previous names must go.
  label_names.clear();
  for (const Named& n : all) {
    label_names.emplace_back(n.name);
    source.labels.push_back(n.from);
  }
  return source;
}

std::string JoinErrors(const std::vector<std::string>& errors) {
  // A single error stands as it is, without the count and the bullet.
  if (errors.size() == 1) return errors.front();
  std::string text = fmt::format("{} error(s) occurred:", errors.size());
  for (const std::string& e : errors) {
    text += "\n* ";
    text += e;
  }
  return text;
}

}  // namespace

// Starts with an empty snapshot instead of a null one, so readers can dereference it before
// anything is registered.
Registry::Registry()
    : snapshot_(std::make_shared<const Snapshot>()), memos_(std::make_unique<Memos>()) {}
Registry::~Registry() = default;

// Adds a collector completely or not at all: all edits go to `next`, so each early return leaves
// the published snapshot as it was.
Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return Fail("cannot register a null collector");
  DescSink described;
  // Runs before the lock is taken, so the collector's own code does not execute under the
  // registry's mutex.
  collector->Describe(described);
  if (described.descs.empty()) return Fail("cannot register a collector that describes no metrics");

  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Snapshot>(*snapshot_);
  // Works on copies, because published FamilyInfo objects may be in use by a running gathering.
  // The keys are views into names owned by the old snapshot or by `described`, both of which last
  // until the new snapshot is published.
  std::map<std::string_view, FamilyInfo> families;
  for (const auto& info : next->families) families.emplace(info->name, *info);

  std::vector<std::string> label_names;
  for (const auto& desc : described.descs) {
    if (!desc) return Fail("cannot register a null descriptor");
    if (Status ok = CheckDesc(*desc); !ok) return ok;
    // The set already holds the identities added earlier in this loop, so two equal descriptors
    // within one collector are refused as well.
    if (!next->ids.insert(DescId(*desc)).second) {
      return Fail(fmt::format(
          "a metric \"{}\" with the same constant label values is already registered", desc->name));
    }
    FamilySource source = MakeSource(desc, label_names);
    // A name already present joins its family as a further source. Both label lists are sorted, so
    // only the set of names has to agree, not the order of declaration.
    auto [it, fresh] = families.try_emplace(desc->name);
    FamilyInfo& info = it->second;
    if (fresh) {
      info.name = desc->name;
      info.help = desc->help;
      info.label_names = label_names;
    } else if (info.help != desc->help || info.label_names != label_names) {
      return Fail(fmt::format(
          "metric \"{}\" is already registered with another help text or other label names",
          desc->name));
    }
    info.sources.push_back(std::move(source));
  }

  const auto collector_index = static_cast<std::uint32_t>(next->collectors.size());
  next->collectors.push_back(std::move(collector));
  // Keep each descriptor's collector across the rebuild of the index.
  std::unordered_map<const Desc*, std::uint32_t> owners;
  // References in the old index carry the collector, which FamilyInfo does not record, so they are
  // saved before the index is cleared.
  for (const auto& [desc, ref] : next->index) owners.emplace(desc, ref.collector);
  for (const auto& desc : described.descs) owners.emplace(desc.get(), collector_index);

  // Rebuilt as a whole because a new name shifts later positions: adding "a" before "b" moves "b"
  // from 0 to 1, and each DescRef to it must follow.
  next->families.clear();
  next->index.clear();
  for (auto& [name, info] : families) {
    const auto family_index = static_cast<std::uint32_t>(next->families.size());
    for (std::uint32_t s = 0; s < info.sources.size(); ++s) {
      const Desc* desc = info.sources[s].desc.get();
      next->index.emplace(desc, detail::DescRef{family_index, s, owners.at(desc)});
    }
    // The map yields names in ascending order, which CollectorOf's binary search and the order of
    // gathered families rely on.
    next->families.push_back(std::make_shared<const FamilyInfo>(std::move(info)));
  }
  // One entry per collector, at the same index as in `collectors`; null for a collector without
  // pieces.
  next->pieced.push_back(dynamic_cast<const PiecedCollector*>(next->collectors.back().get()));
  // A collector stays "alone" while it shares no family with another. Only then can Gather reuse
  // its results, since the samples of a shared family must be pooled to be sorted and checked for
  // duplicates together.
  next->alone.assign(next->collectors.size(), true);
  for (const auto& info : next->families) {
    // Comparing with the first source's collector is enough: with collectors 0, 1 and 2 in one
    // family, 1 and 2 each differ from 0, so all three are cleared.
    const std::uint32_t first = next->index.at(info->sources.front().desc.get()).collector;
    for (const FamilySource& source : info->sources) {
      const std::uint32_t other = next->index.at(source.desc.get()).collector;
      if (other != first) next->alone[first] = next->alone[other] = false;
    }
  }
  // Gatherings already running keep the old snapshot through their own shared pointer.
  snapshot_ = std::move(next);
  return {};
}

std::shared_ptr<Collector> Registry::CollectorOf(std::string_view name) const {
  std::shared_ptr<const Snapshot> snap;
  {
    std::lock_guard lock(mutex_);
    snap = snapshot_;
  }
  auto it = std::lower_bound(
      snap->families.begin(), snap->families.end(), name,
      [](const std::shared_ptr<const FamilyInfo>& f, std::string_view n) { return f->name < n; });
  // lower_bound gives the first name not less than the one sought, so equality still has to be
  // checked. If several collectors feed the family, the one registered first is returned.
  if (it == snap->families.end() || (*it)->name != name) return nullptr;
  return snap->collectors[snap->index.at((*it)->sources.front().desc.get()).collector];
}

namespace detail {

// Turns the collected buffers into families in snapshot order. It empties those buffers, so
// whatever needs them has to run before.
void ListFamilies(const Registry::Snapshot& snap, GatherState& state) {
  Gathered& out = *state.out;
  for (std::size_t i = 0; i < snap.families.size(); ++i) {
    GatherFamily& gf = state.families[i];
    // A registered family that got no samples does not appear in the output.
    if (gf.samples.empty()) continue;
    // Moving a vector keeps its buffer, so the family's span stays valid as blocks are added.
    std::vector<Sample>& block = out.sample_blocks.emplace_back(std::move(gf.samples));
    Family family{snap.families[i], gf.type, {}, gf.nul_in_labels, nullptr, nullptr};
    // Each position returned marks a repeated series. It is reported as an error and the loop goes
    // on, so one gathering can name several duplicates.
    for (std::size_t k : SortSamples(out, family, block)) {
      std::string series;
      AppendSeries(out, family, block[k], series);
      state.errors.push_back(fmt::format(
          "collected metric {} was collected before with the same name and label values", series));
    }
    // Set only after sorting, when the block has its final content.
    family.samples = block;
    out.families.push_back(std::move(family));
  }
}

}  // namespace detail

namespace {

// A histogram "x" is exposed as x_bucket, x_sum and x_count, so no family of those names may have
// samples in the same gathering: neither among those collected now nor among those reused.
void CheckHistogramNames(const Registry::Snapshot& snap, detail::GatherState& state,
                         const std::vector<std::shared_ptr<const Gathered>>& reused) {
  struct Sampled {
    const FamilyInfo* info;
    ValueType type;
  };
  // Only families that have samples count, so a registered but silent "x_sum" does not clash with
  // a histogram "x".
  std::vector<Sampled> sampled;
  for (std::size_t i = 0; i < snap.families.size(); ++i) {
    const detail::GatherFamily& gf = state.families[i];
    if (!gf.samples.empty()) sampled.push_back({snap.families[i].get(), gf.type});
  }
  for (const auto& part : reused) {
    for (const Family& f : part->families) sampled.push_back({f.info.get(), f.type});
  }
  auto by_name = [](const Sampled& a, const Sampled& b) { return a.info->name < b.info->name; };
  // The binary search for the suffixed names below needs this order.
  std::sort(sampled.begin(), sampled.end(), by_name);
  for (const Sampled& s : sampled) {
    if (s.type != ValueType::kHistogram) continue;
    for (const char* suffix : {"_bucket", "_count", "_sum"}) {
      const std::string name = s.info->name + suffix;
      auto it =
          std::lower_bound(sampled.begin(), sampled.end(), name,
                           [](const Sampled& a, const std::string& n) { return a.info->name < n; });
      // With a histogram "rpc" and a gauge "rpc_sum" both sampled, the search for "rpc_sum" hits
      // and an error is added.
      if (it != sampled.end() && it->info->name == name) {
        state.errors.push_back(fmt::format("collected metric \"{}\" collides with histogram \"{}\"",
                                           name, s.info->name));
      }
    }
  }
}

}  // namespace

// Fails as a whole on any error, so a caller never gets a partial list. The lock covers only the
// pointer copy, and a collector registered meanwhile appears in the next gathering.
Result<Gathered> Registry::Gather() const {
  std::shared_ptr<const Snapshot> snap;
  {
    std::lock_guard lock(mutex_);
    snap = snapshot_;
  }
  Gathered out;
  detail::GatherState state{snap.get(), &out, {}, {}};
  // One buffer per family, at the family's index in the snapshot; ListFamilies and
  // CheckHistogramNames match the two by position.
  state.families.resize(snap->families.size());
  for (std::size_t c = 0; c < snap->collectors.size(); ++c) {
    const Collector& collector = *snap->collectors[c];
    if (snap->alone[c] && snap->pieced[c] != nullptr) {
      // A null result adds nothing, and the collector is not collected again below.
      if (auto reused = ReusePieces(snap, c, state.errors)) out.kept.push_back(std::move(reused));
      continue;
    }
    // A collector that reports no generation falls through and is collected every time.
    if (snap->alone[c]) {
      // Read before collecting: a change during the collection then shows as a new generation.
      if (const std::optional<std::uint64_t> generation = collector.Generation()) {
        if (auto reused = Reuse(snap, c, *generation, state.errors)) {
          out.kept.push_back(std::move(reused));
        }
        continue;
      }
    }
    // These collectors write into the same state, which is how samples of a shared family come
    // together.
    MetricSink sink(state);
    collector.Collect(sink);
  }

  // Must come before ListFamilies, which moves the samples away; afterwards each collected family
  // would look empty here.
  CheckHistogramNames(*snap, state, out.kept);
  detail::ListFamilies(*snap, state);
  if (!out.kept.empty()) {
    for (const auto& kept : out.kept) {
      for (const Family& f : kept->families) {
        // Copies the family entry, not its samples; those stay in the kept gathering, which
        // out.kept holds for as long as the result lives.
        Family& shared = out.families.emplace_back(f);
        // A family that already names its home keeps it; otherwise the gathering it was taken from
        // becomes its home.
        if (shared.home == nullptr) shared.home = kept.get();
      }
    }
    // Stable because entries of the same name must keep their order: the Rest parts of a family
    // have to stay behind their Head.
    std::stable_sort(out.families.begin(), out.families.end(),
                     [](const Family& a, const Family& b) { return a.info->name < b.info->name; });
  }
  // Tested after the merge, so errors from reuse, collection, the name check and the duplicate
  // check are reported together.
  if (!state.errors.empty()) return Fail(JoinErrors(state.errors));
  CompactLabels(out);
  return out;
}

}  // namespace tallisk::metrics
