/*
 * Gives one sample of constant value 1 per cached server, for two kinds of server, with all the
 * information in the labels. A change of status or version therefore shows as a series with
 * different labels, not as a new value. One tenant table, copied out of the organisations cache
 * first, serves both walks, which read their caches one after the other.
 */
#include "collectors/server_collector.h"

#include "collectors/tenant_names.h"
#include "store/store.h"

namespace tallisk::collectors {
namespace {

class ServerCollector final : public metrics::Collector {
 public:
  explicit ServerCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override {
    sink.Send(backup_);
    sink.Send(vb365_);
  }

  void Collect(metrics::MetricSink& sink) const override {
    using metrics::ValueType;
    const NamesByUid tenants = TakeTenantNames(store_);
    store_.backup_servers.Read([&](const auto& view) {
      char buffer[store::CompactUid::kCanonicalSize];
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        // Label values go by position and must keep the order of the descriptor's label names. The
        // uid text may lie in buffer, so it is good until the next entry reuses it.
        sink.Send(
            *backup_, ValueType::kGauge, 1,
            {UidText(view, e, buffer), view.Text(r.name), tenants.Of(view.Text(r.organization)),
             view.Text(r.role), view.Text(r.version), view.Text(r.status)});
      }
    });
    store_.vb365_servers.Read([&](const auto& view) {
      char buffer[store::CompactUid::kCanonicalSize];
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        // No role here, but two statuses, the server's and then its agent's; swapping them would
        // still compile, as the labels are all plain text.
        sink.Send(
            *vb365_, ValueType::kGauge, 1,
            {UidText(view, e, buffer), view.Text(r.name), tenants.Of(view.Text(r.organization)),
             view.Text(r.version), view.Text(r.status), view.Text(r.agent_status)});
      }
    });
  }

  std::optional<std::uint64_t> Generation() const override {
    // Organisations are part of the sum because a new owner name alters the tenant label of
    // servers that stayed the same.
    return store_.organizations.Generation() + store_.backup_servers.Generation() +
           store_.vb365_servers.Generation();
  }

 private:
  const store::Store& store_;
  const std::shared_ptr<const metrics::Desc> backup_ = metrics::MustNewDesc(
      "veeam_backup_server_info",
      "Veeam Backup & Replication servers of the console, always 1, with the owner as tenant, "
      "the role, the version and the status (Healthy, Warning, Inaccessible, Unknown).",
      {"server_uid", "server", "tenant", "role", "version", "status"});
  const std::shared_ptr<const metrics::Desc> vb365_ = metrics::MustNewDesc(
      "veeam_vb365_server_info",
      "Veeam Backup for Microsoft 365 servers of the console, always 1, with the owner as tenant, "
      "the version, the server's status and its management agent's status.",
      {"server_uid", "server", "tenant", "version", "status", "agent_status"});
};

}  // namespace

std::shared_ptr<metrics::Collector> NewServerCollector(const store::Store& store) {
  return std::make_shared<ServerCollector>(store);
}

}  // namespace tallisk::collectors
