#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

// One family's job counts by status and tenant, both as small dense numbers: statuses numbered in
// the order they are first seen, tenants as the join numbers them. While it stays within a few
// cells per job the table is flat, one row of tenants per status; beyond that, it moves to a map
// keyed by (status, tenant), so statuses that are free text (one per job, say) cannot grow it to
// jobs x tenants. Per scrape, owned by the one thread that counts.
namespace tallisk::collectors {

class CountTable {
 public:
  // Flat cells allowed per job, on top of one row of tenants.
  static constexpr std::size_t kCellsPerJob = 4;

  // For at most `jobs` jobs among `tenants` tenants.
  CountTable(std::size_t tenants, std::size_t jobs)
      : width_(tenants), limit_(kCellsPerJob * jobs + tenants) {}

  // Opens the row of a status not seen before; returns its number.
  std::uint32_t AddStatus() {
    const auto status = static_cast<std::uint32_t>(statuses_++);
    if (sparse_) return status;
    if (cells_.size() + width_ > limit_) {
      ToSparse();
    } else {
      cells_.resize(cells_.size() + width_);
    }
    return status;
  }

  void Add(std::uint32_t status, std::uint32_t tenant) {
    if (sparse_) {
      ++map_[Key(status, tenant)];
    } else {
      ++cells_[status * width_ + tenant];
    }
  }

  std::size_t Statuses() const { return statuses_; }
  // Counts held, empty or not: flat cells, or the map's entries once it moved.
  std::size_t Cells() const { return sparse_ ? map_.size() : cells_.size(); }
  bool Sparse() const { return sparse_; }

  // Calls fn(status, tenant, count) for every pair counted at least once, ordered by the status's
  // and then the tenant's position in the given orders (permutations of the status and tenant
  // numbers).
  template <class Fn>
  void ForEach(std::span<const std::uint32_t> status_order,
               std::span<const std::uint32_t> tenant_order, const Fn& fn) const {
    if (!sparse_) {
      for (const std::uint32_t s : status_order) {
        for (const std::uint32_t t : tenant_order) {
          if (const std::int64_t n = cells_[s * width_ + t]; n > 0) fn(s, t, n);
        }
      }
      return;
    }
    std::vector<std::uint32_t> status_rank(statuses_), tenant_rank(width_);
    for (std::uint32_t i = 0; i < status_order.size(); ++i) status_rank[status_order[i]] = i;
    for (std::uint32_t i = 0; i < tenant_order.size(); ++i) tenant_rank[tenant_order[i]] = i;
    struct Ranked {
      std::uint64_t rank;  // status rank, then tenant rank
      std::uint64_t key;
      std::int64_t count;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(map_.size());
    for (const auto& [key, count] : map_) {
      ranked.push_back({Key(status_rank[StatusOf(key)], tenant_rank[TenantOf(key)]), key, count});
    }
    std::ranges::sort(ranked, {}, &Ranked::rank);
    for (const Ranked& r : ranked) fn(StatusOf(r.key), TenantOf(r.key), r.count);
  }

 private:
  static std::uint64_t Key(std::uint64_t status, std::uint64_t tenant) {
    return status << 32 | tenant;
  }
  static std::uint32_t StatusOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
  static std::uint32_t TenantOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

  void ToSparse() {
    sparse_ = true;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (cells_[i] > 0) map_[Key(i / width_, i % width_)] = cells_[i];
    }
    cells_.clear();
    cells_.shrink_to_fit();
  }

  std::size_t width_;
  std::size_t limit_;
  std::size_t statuses_ = 0;
  bool sparse_ = false;
  std::vector<std::int64_t> cells_;  // [status * width_ + tenant] while flat
  std::unordered_map<std::uint64_t, std::int64_t> map_;
};

}  // namespace tallisk::collectors
