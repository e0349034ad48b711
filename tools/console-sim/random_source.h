#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>

// The simulator's one source of randomness: seeded, so a seed gives the same inventory and the
// same churn on every run.
namespace tallisk::sim {

// Weighted pick tables are repeated entries, so a pick is one draw.
class Source {
 public:
  explicit Source(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t Next() { return engine_(); }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  bool Percent(unsigned p) { return Below(100) < p; }
  template <class T, std::size_t N>
  T Pick(const std::array<T, N>& options) {
    return options[Below(N)];
  }
  template <class T>
  const T& Pick(std::span<const T> options) {
    return options[Below(options.size())];
  }

  std::string Uuid() {
    const std::uint64_t hi = (Next() & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    const std::uint64_t lo = (Next() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff,
                       hi & 0xffff, lo >> 48, lo & 0xffffffffffffULL);
  }

 private:
  std::mt19937_64 engine_;  // its output sequence is fixed by the standard
};

}  // namespace tallisk::sim
