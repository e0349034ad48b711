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

#include "metrics/detail/utf8.h"
#include "metrics/piece_collector.h"
#include "metrics/text_format.h"

namespace tallisk::metrics {

namespace {

struct DescRef {
  std::uint32_t family;
  std::uint32_t source;
  std::uint32_t collector;
};

// A descriptor's identity: its name and constant label values. 0xFF never occurs in UTF-8 or in a
// metric name, so it separates the parts unambiguously.
std::string DescId(const Desc& desc) {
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

FamilySource MakeSource(std::shared_ptr<const Desc> desc, std::vector<std::string>& labelNames) {
  FamilySource source{std::move(desc), {}};
  struct Named {
    std::string_view name;
    LabelSource from;
  };
  std::vector<Named> all;
  const Desc& d = *source.desc;
  for (std::size_t i = 0; i < d.variable_labels.size(); ++i) {
    all.push_back({d.variable_labels[i], {static_cast<int>(i), {}}});
  }
  for (const LabelPair& l : d.const_labels) all.push_back({l.name, {-1, l.value}});
  std::sort(all.begin(), all.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  labelNames.clear();
  for (const Named& n : all) {
    labelNames.emplace_back(n.name);
    source.labels.push_back(n.from);
  }
  return source;
}

std::string JoinErrors(const std::vector<std::string>& errors) {
  if (errors.size() == 1) return errors.front();
  std::string text = fmt::format("{} error(s) occurred:", errors.size());
  for (const std::string& e : errors) {
    text += "\n* ";
    text += e;
  }
  return text;
}

}  // namespace

struct Registry::Snapshot {
  std::vector<std::shared_ptr<Collector>> collectors;
  std::vector<bool> alone;  // by collector: no other collector sends to its families
  std::vector<const PiecedCollector*> pieced;  // by collector: itself when gathered in pieces
  std::vector<std::shared_ptr<const FamilyInfo>> families;  // sorted by name
  std::unordered_map<const Desc*, DescRef> index;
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

namespace detail {

struct GatherFamily {
  std::vector<Sample> samples;
  ValueType type = ValueType::Untyped;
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

}  // namespace detail

namespace {

// Checks what every sample must meet and resolves its family; null once it recorded a problem.
detail::GatherFamily* Admit(detail::GatherState& st, const Desc& desc, ValueType type,
                            std::span<const std::string_view> labelValues) {
  if (&desc != st.last_desc) {
    auto it = st.snapshot->index.find(&desc);
    if (it == st.snapshot->index.end()) {
      st.errors.push_back(fmt::format(
          "collected metric \"{}\" with a descriptor that is not registered", desc.name));
      return nullptr;
    }
    st.last_desc = &desc;
    st.last_ref = it->second;
  }
  if (labelValues.size() != desc.variable_labels.size()) {
    st.errors.push_back(fmt::format(
        "collected metric \"{}\" with {} label values, but its descriptor has {} label names",
        desc.name, labelValues.size(), desc.variable_labels.size()));
    return nullptr;
  }
  for (std::size_t i = 0; i < labelValues.size(); ++i) {
    if (!IsValidUtf8(labelValues[i])) {
      st.errors.push_back(fmt::format(
          "collected metric \"{}\" with a value of label \"{}\" that is not valid UTF-8", desc.name,
          desc.variable_labels[i]));
      return nullptr;
    }
  }
  detail::GatherFamily& family = st.families[st.last_ref.family];
  if (!family.typed) {
    family.type = type;
    family.typed = true;
  } else if (family.type != type) {
    st.errors.push_back(fmt::format("collected metric \"{}\" as {}, but its family is a {}",
                                    desc.name, TypeName(type), TypeName(family.type)));
    return nullptr;
  }
  return &family;
}

constexpr std::size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();

// Stores the sample's labels, constant ones included, in label-name order. `value` is a
// histogram's index in a histogram family (Sample).
void Append(detail::GatherState& st, const Desc& desc, detail::GatherFamily& family, double value,
            std::span<const std::string_view> labelValues) {
  Gathered& out = *st.out;
  const FamilySource& source =
      st.snapshot->families[st.last_ref.family]->sources[st.last_ref.source];
  auto valueOf = [&](const LabelSource& from) {
    return from.variable < 0 ? from.constant : labelValues[static_cast<std::size_t>(from.variable)];
  };
  std::size_t bytes = 0;
  for (const LabelSource& from : source.labels) bytes += valueOf(from).size() + 1;
  if (out.label_text.size() + bytes > kMaxIndex ||
      out.label_spans.size() + source.labels.size() > kMaxIndex) {
    st.errors.push_back(
        fmt::format("collected metric \"{}\" beyond 4 GiB of label values", desc.name));
    return;
  }
  if (st.last_labels == source.labels.size() && st.last_labels != 0) {
    std::size_t j = 0;
    for (; j < source.labels.size(); ++j) {
      const TextSpan span = out.label_spans[st.last_first + j];
      if (std::string_view(out.label_text).substr(span.offset, span.size) !=
          valueOf(source.labels[j])) {
        break;
      }
    }
    if (j == source.labels.size()) {
      family.nul_in_labels = family.nul_in_labels || st.last_nul;
      family.samples.push_back({value, st.last_first, st.last_ref.source});
      return;
    }
  }
  const auto first = static_cast<std::uint32_t>(out.label_spans.size());
  bool nul = false;
  for (const LabelSource& from : source.labels) {
    const std::string_view v = valueOf(from);
    if (v.find('\0') != std::string_view::npos) nul = true;
    out.label_spans.push_back(
        {static_cast<std::uint32_t>(out.label_text.size()), static_cast<std::uint32_t>(v.size())});
    out.label_text += v;
    out.label_text += '\0';
  }
  family.nul_in_labels = family.nul_in_labels || nul;
  st.last_first = first;
  st.last_labels = static_cast<std::uint32_t>(source.labels.size());
  st.last_nul = nul;
  family.samples.push_back({value, first, st.last_ref.source});
}

// Why a histogram cannot be exposed as given, or empty.
std::string HistogramProblem(const FamilyInfo& info, const HistogramValue& h) {
  if (std::binary_search(info.label_names.begin(), info.label_names.end(), "le")) {
    return "has a label \"le\", which histograms reserve for their buckets";
  }
  if (h.upper_bounds.size() != h.cumulative_counts.size()) {
    return fmt::format("has {} cumulative counts for {} bucket bounds", h.cumulative_counts.size(),
                       h.upper_bounds.size());
  }
  for (std::size_t i = 0; i < h.upper_bounds.size(); ++i) {
    // Written so that NaN fails too.
    if (!(h.upper_bounds[i] < INFINITY) ||
        (i > 0 && !(h.upper_bounds[i - 1] < h.upper_bounds[i]))) {
      return "has bucket bounds that do not ascend strictly below +Inf";
    }
    if ((i > 0 && h.cumulative_counts[i] < h.cumulative_counts[i - 1]) ||
        h.cumulative_counts[i] > h.count) {
      return "has cumulative counts that decrease or exceed its count";
    }
  }
  return {};
}

}  // namespace

void MetricSink::Send(const Desc& desc, ValueType type, double value,
                      std::span<const std::string_view> labelValues) {
  if (type == ValueType::Histogram) {
    state_->errors.push_back(
        fmt::format("collected metric \"{}\" as a histogram without its buckets", desc.name));
    return;
  }
  if (detail::GatherFamily* family = Admit(*state_, desc, type, labelValues)) {
    Append(*state_, desc, *family, value, labelValues);
  }
}

void MetricSink::SendHistogram(const Desc& desc, const HistogramValue& value,
                               std::span<const std::string_view> labelValues) {
  detail::GatherState& st = *state_;
  detail::GatherFamily* family = Admit(st, desc, ValueType::Histogram, labelValues);
  if (family == nullptr) return;
  if (std::string problem = HistogramProblem(*st.snapshot->families[st.last_ref.family], value);
      !problem.empty()) {
    st.errors.push_back(fmt::format("collected histogram \"{}\" {}", desc.name, problem));
    return;
  }
  Gathered& out = *st.out;
  if (out.bucket_bounds.size() + value.upper_bounds.size() > kMaxIndex ||
      out.histograms.size() >= kMaxIndex) {
    st.errors.push_back(fmt::format("collected histogram \"{}\" beyond 4 Gi buckets", desc.name));
    return;
  }
  const auto index = static_cast<std::uint32_t>(out.histograms.size());
  out.histograms.push_back({static_cast<std::uint32_t>(out.bucket_bounds.size()),
                            static_cast<std::uint32_t>(value.upper_bounds.size()), value.sum,
                            value.count});
  out.bucket_bounds.insert(out.bucket_bounds.end(), value.upper_bounds.begin(),
                           value.upper_bounds.end());
  out.bucket_counts.insert(out.bucket_counts.end(), value.cumulative_counts.begin(),
                           value.cumulative_counts.end());
  Append(st, desc, *family, index, labelValues);
}

Registry::Registry()
    : snapshot_(std::make_shared<const Snapshot>()), memos_(std::make_unique<Memos>()) {}
Registry::~Registry() = default;

Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return Fail("cannot register a null collector");
  DescSink described;
  collector->Describe(described);
  if (described.descs.empty()) return Fail("cannot register a collector that describes no metrics");

  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Snapshot>(*snapshot_);
  std::map<std::string_view, FamilyInfo> families;
  for (const auto& info : next->families) families.emplace(info->name, *info);

  std::vector<std::string> labelNames;
  for (const auto& desc : described.descs) {
    if (!desc) return Fail("cannot register a null descriptor");
    if (Status ok = CheckDesc(*desc); !ok) return ok;
    if (!next->ids.insert(DescId(*desc)).second) {
      return Fail(fmt::format(
          "a metric \"{}\" with the same constant label values is already registered", desc->name));
    }
    FamilySource source = MakeSource(desc, labelNames);
    auto [it, fresh] = families.try_emplace(desc->name);
    FamilyInfo& info = it->second;
    if (fresh) {
      info.name = desc->name;
      info.help = desc->help;
      info.label_names = labelNames;
    } else if (info.help != desc->help || info.label_names != labelNames) {
      return Fail(fmt::format(
          "metric \"{}\" is already registered with another help text or other label names",
          desc->name));
    }
    info.sources.push_back(std::move(source));
  }

  const auto collectorIndex = static_cast<std::uint32_t>(next->collectors.size());
  next->collectors.push_back(std::move(collector));
  // Keep each descriptor's collector across the rebuild of the index.
  std::unordered_map<const Desc*, std::uint32_t> owners;
  for (const auto& [desc, ref] : next->index) owners.emplace(desc, ref.collector);
  for (const auto& desc : described.descs) owners.emplace(desc.get(), collectorIndex);

  next->families.clear();
  next->index.clear();
  for (auto& [name, info] : families) {
    const auto familyIndex = static_cast<std::uint32_t>(next->families.size());
    for (std::uint32_t s = 0; s < info.sources.size(); ++s) {
      const Desc* desc = info.sources[s].desc.get();
      next->index.emplace(desc, DescRef{familyIndex, s, owners.at(desc)});
    }
    next->families.push_back(std::make_shared<const FamilyInfo>(std::move(info)));
  }
  next->pieced.push_back(dynamic_cast<const PiecedCollector*>(next->collectors.back().get()));
  next->alone.assign(next->collectors.size(), true);
  for (const auto& info : next->families) {
    const std::uint32_t first = next->index.at(info->sources.front().desc.get()).collector;
    for (const FamilySource& source : info->sources) {
      const std::uint32_t other = next->index.at(source.desc.get()).collector;
      if (other != first) next->alone[first] = next->alone[other] = false;
    }
  }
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
  if (it == snap->families.end() || (*it)->name != name) return nullptr;
  return snap->collectors[snap->index.at((*it)->sources.front().desc.get()).collector];
}

namespace {

// Sorts the samples of each family of `state` that has any, records repeated series as problems
// and lists those families in the gathering, in name order.
void ListFamilies(const Registry::Snapshot& snap, detail::GatherState& state) {
  Gathered& out = *state.out;
  for (std::size_t i = 0; i < snap.families.size(); ++i) {
    detail::GatherFamily& gf = state.families[i];
    if (gf.samples.empty()) continue;
    // Moving a vector keeps its buffer, so the family's span stays valid as blocks are added.
    std::vector<Sample>& block = out.sample_blocks.emplace_back(std::move(gf.samples));
    Family family{snap.families[i], gf.type, {}, gf.nul_in_labels, nullptr, nullptr};
    for (std::size_t k : SortSamples(out, family, block)) {
      std::string series;
      AppendSeries(out, family, block[k], series);
      state.errors.push_back(fmt::format(
          "collected metric {} was collected before with the same name and label values", series));
    }
    family.samples = block;
    out.families.push_back(std::move(family));
  }
}

// A histogram "x" is exposed as x_bucket, x_sum and x_count, so no family of those names may have
// samples in the same gathering: neither among those collected now nor among those reused.
void CheckHistogramNames(const Registry::Snapshot& snap, detail::GatherState& state,
                         const std::vector<std::shared_ptr<const Gathered>>& reused) {
  struct Sampled {
    const FamilyInfo* info;
    ValueType type;
  };
  std::vector<Sampled> sampled;
  for (std::size_t i = 0; i < snap.families.size(); ++i) {
    const detail::GatherFamily& gf = state.families[i];
    if (!gf.samples.empty()) sampled.push_back({snap.families[i].get(), gf.type});
  }
  for (const auto& part : reused) {
    for (const Family& f : part->families) sampled.push_back({f.info.get(), f.type});
  }
  auto byName = [](const Sampled& a, const Sampled& b) { return a.info->name < b.info->name; };
  std::sort(sampled.begin(), sampled.end(), byName);
  for (const Sampled& s : sampled) {
    if (s.type != ValueType::Histogram) continue;
    for (const char* suffix : {"_bucket", "_count", "_sum"}) {
      const std::string name = s.info->name + suffix;
      auto it =
          std::lower_bound(sampled.begin(), sampled.end(), name,
                           [](const Sampled& a, const std::string& n) { return a.info->name < n; });
      if (it != sampled.end() && it->info->name == name) {
        state.errors.push_back(fmt::format("collected metric \"{}\" collides with histogram \"{}\"",
                                           name, s.info->name));
      }
    }
  }
}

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
  ListFamilies(snap, state);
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
  std::vector<std::vector<From>> byFamily(snap.families.size());
  for (const Registry::Memos::Piece& piece : pieces) {
    std::size_t i = 0;
    for (const Family& f : piece.gathered->families) {
      while (snap.families[i] != f.info) ++i;  // both in name order
      byFamily[i].push_back({&f, piece.gathered.get()});
    }
    out->kept.push_back(piece.gathered);
  }
  for (std::size_t i = 0; i < byFamily.size(); ++i) {
    if (byFamily[i].empty()) continue;
    const ValueType type = byFamily[i].front().family->type;
    Family& head = out->families.emplace_back(
        Family{snap.families[i], type, {}, false, nullptr, std::make_shared<EncodingMemo>()});
    head.part = Part::Head;
    for (const From& from : byFamily[i]) {
      const Family& f = *from.family;
      if (f.type != type) {
        errors.push_back(fmt::format("collected metric \"{}\" as {}, but its family is a {}",
                                     f.info->name, TypeName(f.type), TypeName(type)));
        return nullptr;
      }
      Family& rest = out->families.emplace_back(f);
      rest.home = from.home;
      rest.part = Part::Rest;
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
  std::unordered_map<std::uint64_t, const Memos::Piece*> byId;
  for (const Memos::Piece& piece : before) byId.emplace(piece.id, &piece);
  std::vector<Memos::Piece> pieces;
  pieces.reserve(now.size());
  for (const PiecedCollector::Piece& piece : now) {
    auto it = byId.find(piece.id);
    const Memos::Piece* last = it == byId.end() ? nullptr : it->second;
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
  byId.clear();
  std::shared_ptr<const Gathered> together = PutTogether(*snap, pieces, errors);
  if (together) {
    std::lock_guard lock(memos_->mutex);
    memos_->last[&collector] = {snap, 0, together, std::move(pieces)};
  }
  return together;
}

Result<Gathered> Registry::Gather() const {
  std::shared_ptr<const Snapshot> snap;
  {
    std::lock_guard lock(mutex_);
    snap = snapshot_;
  }
  Gathered out;
  detail::GatherState state{snap.get(), &out, {}, {}};
  state.families.resize(snap->families.size());
  for (std::size_t c = 0; c < snap->collectors.size(); ++c) {
    const Collector& collector = *snap->collectors[c];
    if (snap->alone[c] && snap->pieced[c] != nullptr) {
      if (auto reused = ReusePieces(snap, c, state.errors)) out.kept.push_back(std::move(reused));
      continue;
    }
    if (snap->alone[c]) {
      // Read before collecting: a change during the collection then shows as a new generation.
      if (const std::optional<std::uint64_t> generation = collector.Generation()) {
        if (auto reused = Reuse(snap, c, *generation, state.errors)) {
          out.kept.push_back(std::move(reused));
        }
        continue;
      }
    }
    MetricSink sink(state);
    collector.Collect(sink);
  }

  CheckHistogramNames(*snap, state, out.kept);
  ListFamilies(*snap, state);
  if (!out.kept.empty()) {
    for (const auto& kept : out.kept) {
      for (const Family& f : kept->families) {
        Family& shared = out.families.emplace_back(f);
        if (shared.home == nullptr) shared.home = kept.get();
      }
    }
    std::stable_sort(out.families.begin(), out.families.end(),
                     [](const Family& a, const Family& b) { return a.info->name < b.info->name; });
  }
  if (!state.errors.empty()) return Fail(JoinErrors(state.errors));
  CompactLabels(out);
  return out;
}

}  // namespace tallisk::metrics
