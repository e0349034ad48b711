/*
 * Publishes one info sample per cached repository and up to four size samples beside it. A
 * repository refers to its server by uid and gets its tenant from that server's owner, so Collect
 * builds the tenant table, then the server table from it, and last walks the repositories looking
 * up both. Which sizes appear is decided record by record, from a table of figures that shares its
 * order with the descriptors.
 */
#include "collectors/repository_collector.h"

#include <array>

#include "collectors/tenant_names.h"
#include "store/store.h"

namespace tallisk::collectors {
namespace {

using Flag = store::CompactBackupRepository::Flag;

// A figure family: its value, the flag saying it is given, and the console's availability flag
// for it (0 where the console has none).
struct Figure {
  std::int64_t store::CompactBackupRepository::*value;
  Flag given;
  std::uint8_t available;
};

// Entry i goes with figures_[i]. The four fields have the same type, so a swapped pair would
// compile and publish one size under another's name.
constexpr std::array<Figure, 4> kFigures = {{
    {&store::CompactBackupRepository::capacity, Flag::kCapacity, Flag::kCapacityAvailable},
    {&store::CompactBackupRepository::free_space, Flag::kFreeSpace, Flag::kFreeSpaceAvailable},
    {&store::CompactBackupRepository::used_space, Flag::kUsedSpace, Flag::kUsedSpaceAvailable},
    {&store::CompactBackupRepository::backup_size, Flag::kBackupSize, 0},
}};

// Goes by the flags, not the value: a full repository with both free-space flags set shows 0,
// while a capacity that is given but not flagged available is left out. Backup size, with 0 for
// available, needs just its given flag.
bool Shown(const store::CompactBackupRepository& r, const Figure& figure) {
  return r.Has(figure.given) && (figure.available == 0 || (r.flags & figure.available) != 0);
}

class RepositoryCollector final : public metrics::Collector {
 public:
  explicit RepositoryCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override {
    sink.Send(info_);
    for (const auto& desc : figures_) sink.Send(desc);
  }

  void Collect(metrics::MetricSink& sink) const override {
    using metrics::ValueType;
    const NamesByUid tenants = TakeTenantNames(store_);
    // Needs the finished tenant table, through which it resolves each server's owner. A server uid
    // missing from the result gives an empty server name and tenant, and the repository is still
    // sent.
    const ServerNames servers = TakeServerNames(store_, tenants);
    store_.backup_repositories.Read([&](const auto& view) {
      char buffer[store::CompactUid::kCanonicalSize];
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        // The text may lie in buffer, which is reused for the next entry, so it must not be kept
        // beyond this pass of the loop.
        const std::string_view uid = UidText(view, e, buffer);
        const std::string_view server = view.Text(r.server);
        const std::string_view tenant = servers.tenant.Of(server);
        sink.Send(*info_, ValueType::kGauge, 1,
                  {uid, view.Text(r.name), servers.name.Of(server), tenant, view.Text(r.type),
                   view.Text(r.status), view.Text(r.parent)});
        for (std::size_t i = 0; i < kFigures.size(); ++i) {
          if (!Shown(r, kFigures[i])) continue;
          // Indexing and member access bind tighter than .*, so this reads the field of r that the
          // figure points to. A double holds whole numbers exactly up to 2^53, about 9 PB in
          // bytes; larger sizes may be rounded.
          sink.Send(*figures_[i], ValueType::kGauge, static_cast<double>(r.*kFigures[i].value),
                    {uid, view.Text(r.name), tenant});
        }
      }
    });
  }

  std::optional<std::uint64_t> Generation() const override {
    // Servers and organisations count as well, since renaming either changes labels on
    // repositories that did not change themselves.
    return store_.organizations.Generation() + store_.backup_servers.Generation() +
           store_.backup_repositories.Generation();
  }

 private:
  const store::Store& store_;
  const std::shared_ptr<const metrics::Desc> info_ = metrics::MustNewDesc(
      "veeam_repository_info",
      "Repositories of the backup servers, always 1, with the server, its owner as tenant, the "
      "type, the status and, for an extent of a scale-out repository, that repository's uid.",
      {"repository_uid", "repository", "server", "tenant", "type", "status", "parent_uid"});
  const std::array<std::shared_ptr<const metrics::Desc>, 4> figures_ = {
      metrics::MustNewDesc("veeam_repository_capacity_bytes",
                           "Capacity of the repository in bytes, when the console knows it.",
                           {"repository_uid", "repository", "tenant"}),
      metrics::MustNewDesc("veeam_repository_free_bytes",
                           "Free space of the repository in bytes, when the console knows it.",
                           {"repository_uid", "repository", "tenant"}),
      metrics::MustNewDesc("veeam_repository_used_bytes",
                           "Used space of the repository in bytes, when the console knows it.",
                           {"repository_uid", "repository", "tenant"}),
      metrics::MustNewDesc("veeam_repository_backup_size_bytes",
                           "Size of all restore points in the repository in bytes, when the "
                           "console knows it.",
                           {"repository_uid", "repository", "tenant"}),
  };
};

}  // namespace

std::shared_ptr<metrics::Collector> NewRepositoryCollector(const store::Store& store) {
  return std::make_shared<RepositoryCollector>(store);
}

}  // namespace tallisk::collectors
