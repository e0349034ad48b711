#include "http/connection_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/peer_key.h"

namespace tallisk::http {
namespace {

using Slot = std::unique_ptr<ConnectionBudget::Slot>;

using Refusal = ConnectionBudget::Refusal;
using namespace std::chrono_literals;

// Who is closed to make room, and who is refused: the peer holding the most loses its newest
// idle connection, trusted, busy and young ones never go (young: not yet past the grace and
// without a request yet), nor those of a peer holding fewer than the newcomer's would, and a peer
// at its cap replaces one of its own.
TEST(ConnectionBudget, ShedsThePeerHoldingTheMostNewestFirst) {
  struct Open {
    const char* peer;
    std::size_t bytes = 1000;
    bool busy = false;
    bool trusted = false;
    bool young = false;     // admitted within the grace before the newcomer
    bool silent = false;    // its client has sent nothing
    bool just_now = false;  // admitted within the shorter grace of a silent one
    bool served = false;    // has had a request, and waits for the next (or writes its answer)
  };
  const struct {
    const char* name;
    std::size_t limit;
    std::size_t per_peer;
    std::vector<Open> open;  // admitted in this order
    const char* newcomer;
    std::size_t bytes;
    Refusal refusal;
    std::string closed;  // indices of the connections closed for it, in order
  } cases[] = {
      {"fits", 3000, 3, {{"a"}, {"b"}}, "c", 1000, Refusal::kNone, ""},
      {"the peer with most loses its newest",
       3000,
       3,
       {{"a"}, {"a"}, {"b"}},
       "c",
       1000,
       Refusal::kNone,
       "1"},
      {"newest idle one",
       3000,
       3,
       {{"a"}, {"a", 1000, true}, {"b"}},
       "c",
       1000,
       Refusal::kNone,
       "0"},
      {"trusted ones are passed over",
       3000,
       3,
       {{"a", 1000, false, true}, {"a", 1000, false, true}, {"b"}},
       "c",
       1000,
       Refusal::kNone,
       "2"},
      {"trusted ones stay even when nothing else would do",
       3000,
       3,
       {{"a", 1000, false, true}, {"a", 1000, false, true}, {"b", 1000, true}},
       "c",
       1000,
       Refusal::kBudget,
       ""},
      {"needs two", 3000, 3, {{"a"}, {"a"}, {"a"}}, "b", 1500, Refusal::kNone, "21"},
      {"young ones stay",
       3000,
       3,
       {{"a", 1000, false, false, true}, {"a", 1000, false, false, true}, {"b", 1000, true}},
       "c",
       1000,
       Refusal::kBudget,
       ""},
      {"all busy",
       3000,
       3,
       {{"a", 1000, true}, {"b", 1000, true}, {"c", 1000, true}},
       "d",
       1000,
       Refusal::kBudget,
       ""},
      {"not enough idle",
       3000,
       3,
       {{"a", 1000, true}, {"b", 1000, true}, {"c"}},
       "d",
       2000,
       Refusal::kBudget,
       ""},
      {"bigger than the budget", 3000, 3, {{"a"}}, "b", 4000, Refusal::kBudget, ""},
      {"a peer at its cap replaces its newest",
       9000,
       2,
       {{"a"}, {"a"}, {"b"}},
       "a",
       1000,
       Refusal::kNone,
       "1"},
      {"a peer at its cap never replaces an authenticated one",
       9000,
       2,
       {{"a", 1000, true}, {"a", 1000, false, true}},
       "a",
       1000,
       Refusal::kPeerCap,
       ""},
      {"nor a young one",
       9000,
       2,
       {{"a", 1000, false, false, true}, {"a", 1000, false, false, true}},
       "a",
       1000,
       Refusal::kPeerCap,
       ""},
      {"others are not held to it", 9000, 2, {{"a"}, {"a"}}, "b", 1000, Refusal::kNone, ""},
      {"a client never loses to one that would hold more",
       3000,
       4,
       {{"a"}, {"b", 1000, false, false, true}, {"b", 1000, false, false, true}},
       "b",
       1000,
       Refusal::kBudget,
       ""},
      {"young ones that have had a request go",
       3000,
       3,
       {{"a", 1000, false, false, true},
        {"a", 1000, false, false, true, false, false, true},
        {"b", 1000, true}},
       "c",
       1000,
       Refusal::kNone,
       "1"},
      {"young but silent ones go",
       3000,
       3,
       {{"a", 1000, false, false, true}, {"a", 1000, false, false, true, true}, {"b", 1000, true}},
       "c",
       1000,
       Refusal::kNone,
       "1"},
      {"silent ones are safe for a shorter grace",
       3000,
       3,
       {{"a", 1000, false, false, false, true, true}, {"b", 1000, true}, {"c", 1000, true}},
       "d",
       1000,
       Refusal::kBudget,
       ""},
      {"a silent peer at its cap replaces its newest silent one",
       9000,
       2,
       {{"a", 1000, false, false, true, true}, {"a", 1000, false, false, true}},
       "a",
       1000,
       Refusal::kNone,
       "0"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::time_point{} + 100s;
    auto now = start;
    ConnectionBudget budget(c.limit, c.per_peer, 1s, 300ms, [&now] { return now; });
    std::string closed;
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      now = c.open[i].just_now ? start + 9900ms
            : c.open[i].young  ? start + 9500ms
                               : start + std::chrono::milliseconds(i);
      ConnectionBudget::Admission a = budget.Admit(c.open[i].bytes, c.open[i].peer,
                                                   [&closed, i] { closed += std::to_string(i); });
      ASSERT_TRUE(a.slot) << c.name;
      if (!c.open[i].silent) {
        ASSERT_EQ(a.slot->Heard(c.open[i].bytes).refusal, Refusal::kNone) << c.name;
      }
      if (c.open[i].busy || c.open[i].served) {
        ASSERT_TRUE(a.slot->Busy()) << c.name;
      }
      if (c.open[i].served) a.slot->Idle();
      if (c.open[i].trusted) a.slot->Trust();
      slots.push_back(std::move(a.slot));
    }
    now = start + 10s;
    const std::size_t before = budget.InUse();
    ConnectionBudget::Admission newcomer = budget.Admit(c.bytes, c.newcomer, [] {});
    EXPECT_EQ(newcomer.refusal, c.refusal) << c.name;
    EXPECT_EQ(static_cast<bool>(newcomer.slot), c.refusal == Refusal::kNone) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
    EXPECT_EQ(newcomer.closed, c.closed.size()) << c.name;
    EXPECT_LE(budget.InUse(), c.limit) << c.name;
    if (newcomer.slot == nullptr) {
      EXPECT_EQ(budget.InUse(), before) << c.name;
    }
    // A closed connection is told so when its request arrives, and gives back nothing twice.
    for (char i : closed) EXPECT_FALSE(slots[static_cast<std::size_t>(i - '0')]->Busy()) << c.name;
    slots.clear();
    newcomer.slot.reset();
    EXPECT_EQ(budget.InUse(), 0u) << c.name;
  }
}

// A connection whose client speaks is charged more from then on, made room for like a newcomer:
// silent ones past their shorter grace go first, it never closes itself, and when nothing can go
// its charge stays as it was and it must close.
TEST(ConnectionBudget, AConnectionThatSpeaksIsChargedWhatItHoldsFromThen) {
  struct Open {
    const char* peer;
    bool silent;
    std::chrono::milliseconds age;
  };
  const struct {
    const char* name;
    std::vector<Open> others;
    std::size_t grown;  // the speaker's charge from 1000
    Refusal refusal;
    std::string closed;
  } cases[] = {
      {"fits", {{"a", false, 5s}}, 2000, Refusal::kNone, ""},
      {"charged no less than before",
       {{"a", false, 5s}, {"b", false, 5s}},
       500,
       Refusal::kNone,
       ""},
      {"a silent old one goes",
       {{"a", true, 500ms}, {"b", false, 500ms}},
       2000,
       Refusal::kNone,
       "0"},
      {"an old one goes", {{"a", false, 500ms}, {"b", false, 5s}}, 2000, Refusal::kNone, "1"},
      {"none can go", {{"a", false, 500ms}, {"b", true, 100ms}}, 2000, Refusal::kBudget, ""},
      {"never itself", {}, 4000, Refusal::kBudget, ""},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::time_point{} + 100s;
    auto now = start;
    ConnectionBudget budget(3000, 3, 1s, 300ms, [&now] { return now; });
    std::string closed;
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      now = start + 10s - c.others[i].age;
      slots.push_back(
          budget.Admit(1000, c.others[i].peer, [&closed, i] { closed += std::to_string(i); }).slot);
      if (!c.others[i].silent) {
        ASSERT_EQ(slots.back()->Heard(1000).refusal, Refusal::kNone);
      }
    }
    // The speaker, old and silent until now: from the peer holding the most, it would go first.
    now = start;
    Slot speaker = budget.Admit(1000, "s", [&closed] { closed += 's'; }).slot;
    now = start + 10s;
    const std::size_t before = budget.InUse();
    ConnectionBudget::Room room = speaker->Heard(c.grown);
    EXPECT_EQ(room.refusal, c.refusal) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
    EXPECT_EQ(room.closed, c.closed.size()) << c.name;
    EXPECT_LE(budget.InUse(), 3000u) << c.name;
    if (room.refusal != Refusal::kNone) {
      EXPECT_EQ(budget.InUse(), before) << c.name;
    } else {
      EXPECT_EQ(budget.InUse(),
                before + std::max<std::size_t>(c.grown, 1000) - 1000 - 1000 * c.closed.size())
          << c.name;
    }
    slots.clear();
    speaker.reset();
    EXPECT_EQ(budget.InUse(), 0u) << c.name;
  }
}

// One client, one key: an IPv4 address as it is, an IPv6 address by its /64.
TEST(PeerKeyTest, IPv4ByAddressIPv6ByItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"", ""},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(PeerKey(address), key) << address;
}

// Admissions, first bytes, requests and departures from several threads at once keep the charge
// within the limit and give all of it back.
TEST(ConnectionBudget, ConcurrentConnectionsStayWithinTheLimit) {
  ConnectionBudget budget(std::size_t{16} * 1000, 4, 0s);
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<Slot> mine;
      for (int i = 0; i < 2000; ++i) {
        const std::string peer = "p" + std::to_string(i % 7);
        if (Slot s = budget.Admit(500, peer, [] {}).slot) {
          // Some speak and grow, making room for themselves as newcomers do.
          if (i % 2 == 0 && s->Heard(1000).refusal != Refusal::kNone) continue;
          mine.push_back(std::move(s));
        }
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
