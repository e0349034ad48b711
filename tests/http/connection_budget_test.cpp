#include "http/connection_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tallisk::http {
namespace {

using Slot = std::unique_ptr<ConnectionBudget::Slot>;

TEST(ConnectionBudget, ClosesTheLongestIdleThatMakeRoomAndNoMore) {
  const struct {
    const char* name;
    std::vector<std::size_t> open;  // admitted in this order, all idle
    std::vector<int> busy;          // of those, serving a request
    std::size_t newcomer;
    bool admitted;
    std::string closed;  // indices of the connections closed for it
  } cases[] = {
      {"fits", {1000, 1000}, {}, 1000, true, ""},
      {"one over", {1000, 1000, 1000}, {}, 1000, true, "0"},
      {"needs two", {1000, 1000, 1000}, {}, 1500, true, "01"},
      {"busy ones are kept", {1000, 1000, 1000}, {0}, 1000, true, "1"},
      {"all busy", {1000, 1000, 1000}, {0, 1, 2}, 1000, false, ""},
      {"not enough idle", {1000, 1000, 1000}, {0, 1}, 2000, false, ""},
      {"bigger than the budget", {1000}, {}, 4000, false, ""},
  };
  for (const auto& c : cases) {
    ConnectionBudget budget(3000);
    std::string closed;
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      slots.push_back(budget.Admit(c.open[i], [&closed, i] { closed += std::to_string(i); }));
      ASSERT_TRUE(slots.back()) << c.name;
    }
    for (int i : c.busy) ASSERT_TRUE(slots[static_cast<std::size_t>(i)]->Busy()) << c.name;
    const std::size_t before = budget.InUse();
    Slot newcomer = budget.Admit(c.newcomer, [] {});
    EXPECT_EQ(static_cast<bool>(newcomer), c.admitted) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
    EXPECT_LE(budget.InUse(), 3000u) << c.name;
    if (!c.admitted) {
      EXPECT_EQ(budget.InUse(), before) << c.name;
    }
    // A closed connection is told so when its request arrives, and gives back nothing twice.
    for (char i : closed) EXPECT_FALSE(slots[static_cast<std::size_t>(i - '0')]->Busy()) << c.name;
    slots.clear();
    newcomer.reset();
    EXPECT_EQ(budget.InUse(), 0u) << c.name;
  }
}

TEST(ConnectionBudget, IdleOrderFollowsTheLastRequest) {
  ConnectionBudget budget(2000);
  std::string closed;
  Slot a = budget.Admit(1000, [&] { closed += "a"; });
  Slot b = budget.Admit(1000, [&] { closed += "b"; });
  ASSERT_TRUE(a->Busy());
  a->Idle();  // a served a request after b was admitted: b is now the longest idle
  Slot c = budget.Admit(1000, [&] { closed += "c"; });
  EXPECT_EQ(closed, "b");
  Slot d = budget.Admit(1000, [&] { closed += "d"; });
  EXPECT_EQ(closed, "ba");
}

// Admissions, requests and departures from several threads at once keep the charge within the
// limit and give all of it back.
TEST(ConnectionBudget, ConcurrentConnectionsStayWithinTheLimit) {
  ConnectionBudget budget(std::size_t{16} * 1000);
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<Slot> mine;
      for (int i = 0; i < 2000; ++i) {
        if (Slot s = budget.Admit(1000, [] {})) mine.push_back(std::move(s));
        if (budget.InUse() > std::size_t{16} * 1000) over = true;
        if (!mine.empty() && i % 3 == 0) {
          if (mine.front()->Busy()) mine.front()->Idle();
          mine.erase(mine.begin());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(over.load());
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace tallisk::http
