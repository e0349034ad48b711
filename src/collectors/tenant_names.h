#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/compact_uid.h"
#include "store/data_set_caches.h"

// What the data sets' collectors join at each scrape: organisation names by uid, from the cache
// of every organisation of the console (the provider, resellers and companies), and the backup
// servers by uid. Each is taken under its cache's shared lock and then used without it, so no
// scrape ever holds two cache locks at once.
namespace tallisk {

// The uid text an entry is stored under: its instanceUid.
template <class View, class Entry>
std::string_view UidText(const View& view, const Entry& e,
                         char (&buffer)[store::CompactUid::kCanonicalSize]) {
  return e.UidIsKey() ? view.KeyText(e, buffer) : view.Text(e.other_uid);
}

// Texts by uid, matched exactly; the empty text for an unknown or empty uid.
class NamesByUid {
 public:
  std::string_view Of(std::string_view uid) const {
    const auto it = names_.find(std::string(uid));
    return it == names_.end() ? std::string_view{} : std::string_view(it->second);
  }
  void Add(std::string_view uid, std::string_view name) {
    names_.insert_or_assign(std::string(uid), std::string(name));
  }

 private:
  std::unordered_map<std::string, std::string> names_;
};

// The name of every cached organisation by uid.
inline NamesByUid TakeTenantNames() {
  NamesByUid names;
  Organizations.Read([&names](const auto& view) {
    char buffer[store::CompactUid::kCanonicalSize];
    for (const auto& e : view.Entries())
      names.Add(UidText(view, e, buffer), view.Text(e.record.name));
  });
  return names;
}

// A backup server as a repository shows it: its name and its owner's name.
struct ServerNames {
  NamesByUid name;
  NamesByUid tenant;
};

inline ServerNames TakeServerNames(const NamesByUid& tenants) {
  ServerNames servers;
  BackupServers.Read([&](const auto& view) {
    char buffer[store::CompactUid::kCanonicalSize];
    for (const auto& e : view.Entries()) {
      const std::string_view uid = UidText(view, e, buffer);
      servers.name.Add(uid, view.Text(e.record.name));
      servers.tenant.Add(uid, tenants.Of(view.Text(e.record.organization)));
    }
  });
  return servers;
}

}  // namespace tallisk
