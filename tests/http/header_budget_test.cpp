/*
 * Resizes leases against a shared HeaderBudget and checks what is granted, what is charged and
 * that everything returns to zero when the leases are gone.
 */
#include "http/header_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tallisk::http {
namespace {

TEST(HeaderBudget, GrantsUpToTheLimitAndTakesBackWhatLeasesReturn) {
  HeaderBudget budget(100);
  {
    HeaderBudget::Lease a(budget);
    HeaderBudget::Lease b(budget);
    EXPECT_TRUE(a.Resize(60));
    EXPECT_FALSE(b.Resize(41));  // refused: nothing changes
    EXPECT_EQ(b.Held(), 0u);
    EXPECT_TRUE(b.Resize(40));
    EXPECT_EQ(budget.InUse(), 100u);
    EXPECT_TRUE(a.Resize(10));  // shrinking always works
    EXPECT_TRUE(b.Resize(90));
    // The largest size_t: adding the growth to the 100 in use would wrap round to 89 and look as
    // if it fitted.
    EXPECT_FALSE(a.Resize(static_cast<std::size_t>(-1)));
    EXPECT_EQ(budget.InUse(), 100u);
  }
  // The leases went out of scope above, and their destructors gave back the full 100.
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(HeaderBudget, EachLeaseHoldsItsAllowanceUncharged) {
  HeaderBudget budget(100, 30);
  HeaderBudget::Lease hog(budget);
  HeaderBudget::Lease ordinary(budget);
  EXPECT_TRUE(hog.Resize(130));  // 30 free, 100 charged: the budget is spent
  EXPECT_EQ(budget.InUse(), 100u);
  EXPECT_FALSE(hog.Resize(131));
  EXPECT_TRUE(ordinary.Resize(30));  // within its allowance: still granted
  EXPECT_FALSE(ordinary.Resize(31));
  EXPECT_EQ(ordinary.Held(), 30u);
  EXPECT_TRUE(hog.Resize(20));  // shrinking below the allowance returns every charged byte
  EXPECT_EQ(budget.InUse(), 0u);
  // 30 free and 100 charged, which fits only because hog returned its whole charge.
  EXPECT_TRUE(ordinary.Resize(130));
  EXPECT_EQ(budget.InUse(), 100u);
}

TEST(HeaderBudget, ConcurrentLeasesNeverExceedTheLimit) {
  constexpr std::size_t kLimit = 1000;
  HeaderBudget budget(kLimit, 50);
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HeaderBudget::Lease lease(budget);
      // Sizes reach 399, or 349 charged beyond the allowance of 50. Four such leases would need
      // 1396, more than the limit, so refusals are expected and the result is ignored.
      for (std::size_t i = 0; i < 20000; ++i) {
        (void)lease.Resize((i * 37 + static_cast<std::size_t>(t) * 101) % 400);
        if (budget.InUse() > kLimit) over = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(over);
  // Each lease ends with its thread, so nothing may remain charged after the joins.
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace tallisk::http
