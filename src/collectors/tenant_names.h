#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/compact_uid.h"
#include "store/store.h"

// What the data sets' collectors join at each scrape: organisation names by uid, from the cache
// of every organisation of the console (the provider, resellers and companies), and the backup
// servers by uid. Each is taken under its cache's shared lock and then used without it, so no
// scrape ever holds two cache locks at once.
namespace tallisk::collectors {

// The uid text an entry is stored under: its instanceUid.
template <class View, class Entry>
std::string_view UidText(const View& view, const Entry& e,
                         char (&buffer)[store::CompactUid::kCanonicalSize]) {
  return e.UidIsKey() ? view.KeyText(e, buffer) : view.Text(e.other_uid);
}

// Texts by uid, matched exactly; the empty text for an unknown or empty uid. Every text is copied
// into one buffer and the uids are ordered once, by their hash, by Seal before the first Of: a
// table of thousands of organisations is then a few allocations, not two for each of them.
// Add a uid twice and the text added last is the one found.
class NamesByUid {
 public:
  void Reserve(std::size_t names) { rows_.reserve(names); }

  void Add(std::string_view uid, std::string_view name) {
    rows_.push_back({std::hash<std::string_view>{}(uid), Append(uid), Append(name),
                     static_cast<std::uint32_t>(rows_.size())});
  }

  void Seal() {
    // Equal uids end up next to each other, in the order added.
    std::sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
      if (a.hash != b.hash) return a.hash < b.hash;
      const int order = Text(a.uid).compare(Text(b.uid));
      return order != 0 ? order < 0 : a.added < b.added;
    });
    // Of each run of one uid, the one added last.
    auto kept = std::unique(rows_.rbegin(), rows_.rend(), [this](const Row& a, const Row& b) {
      return a.hash == b.hash && Text(a.uid) == Text(b.uid);
    });
    rows_.erase(rows_.begin(), kept.base());
  }

  std::string_view Of(std::string_view uid) const {
    const std::size_t hash = std::hash<std::string_view>{}(uid);
    auto it = std::lower_bound(rows_.begin(), rows_.end(), hash,
                               [](const Row& row, std::size_t h) { return row.hash < h; });
    for (; it != rows_.end() && it->hash == hash; ++it) {
      if (Text(it->uid) == uid) return Text(it->name);
    }
    return {};
  }

 private:
  struct Span {
    std::uint32_t offset;
    std::uint32_t size;
  };
  struct Row {
    std::size_t hash;
    Span uid;
    Span name;
    std::uint32_t added;
  };

  Span Append(std::string_view text) {
    const Span span{static_cast<std::uint32_t>(text_.size()),
                    static_cast<std::uint32_t>(text.size())};
    text_ += text;
    return span;
  }
  std::string_view Text(Span span) const {
    return std::string_view(text_).substr(span.offset, span.size);
  }

  std::string text_;
  std::vector<Row> rows_;
};

// The name of every cached organisation by uid.
inline NamesByUid TakeTenantNames(const store::Store& store) {
  NamesByUid names;
  store.organizations.Read([&names](const auto& view) {
    char buffer[store::CompactUid::kCanonicalSize];
    names.Reserve(view.Entries().size());
    for (const auto& e : view.Entries()) {
      names.Add(UidText(view, e, buffer), view.Text(e.record.name));
    }
  });
  names.Seal();
  return names;
}

// A backup server as a repository shows it: its name and its owner's name.
struct ServerNames {
  NamesByUid name;
  NamesByUid tenant;
};

inline ServerNames TakeServerNames(const store::Store& store, const NamesByUid& tenants) {
  ServerNames servers;
  store.backup_servers.Read([&](const auto& view) {
    char buffer[store::CompactUid::kCanonicalSize];
    servers.name.Reserve(view.Entries().size());
    servers.tenant.Reserve(view.Entries().size());
    for (const auto& e : view.Entries()) {
      const std::string_view uid = UidText(view, e, buffer);
      servers.name.Add(uid, view.Text(e.record.name));
      servers.tenant.Add(uid, tenants.Of(view.Text(e.record.organization)));
    }
  });
  servers.name.Seal();
  servers.tenant.Seal();
  return servers;
}

}  // namespace tallisk::collectors
