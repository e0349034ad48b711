/*
 * Drives the login task through scripted console outcomes and checks when it tries again, which
 * grant it uses and which failures end it. A fake console supplies both the login call and the
 * clock, so hours of waiting pass instantly and attempt times can be compared exactly. The cases
 * build up from the backoff lengths, through the first login and a single renewal, to the whole
 * task on its timer. Each scenario makes its own console, because the plan is used up and the
 * clock moves on as the task runs.
 */
#include "refresh/login_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace tallisk::refresh {
namespace {

using namespace std::chrono_literals;
using veeam::LoginError;
using veeam::LoginFailure;
using veeam::LoginStatus;
using Clock = std::chrono::steady_clock;

// A default-constructed status holds no error, so it stands for a login that succeeded.
const LoginStatus kAccepted;

// The message carries the numeric value of the kind, so a log line shows which failure produced
// it; kUnanswered gives "failure 0".
LoginStatus Failed(LoginFailure kind, std::vector<std::string> context = {}) {
  return std::unexpected(
      LoginError{"failure " + std::to_string(static_cast<int>(kind)), kind, std::move(context)});
}

// A console that answers the planned outcomes in turn (the last one for ever after), on a clock
// that only moves when the task waits. Records when each attempt was made, and its grant.
class Console {
 public:
  // The plan needs at least one outcome, since every attempt reads its front.
  explicit Console(std::deque<LoginStatus> plan) : plan_(std::move(plan)) {}

  // The callbacks capture this console by pointer, so it must outlive the task made from it.
  // Waiting for a time already past leaves the clock where it is, as the later of the two times is
  // kept.
  LoginTask Task() {
    return {[this](bool refresh) {
              attempts.push_back({now_ - Clock::time_point{}, refresh});
              LoginStatus next = plan_.front();
              // The last outcome stays in place, which keeps the plan from running empty.
              if (plan_.size() > 1) plan_.pop_front();
              return next;
            },
            {[this] { return now_; }, [this](Clock::time_point t) { now_ = std::max(now_, t); }}};
  }
  Clock::time_point Now() const { return now_; }

  struct Attempt {
    Clock::duration at;
    bool refresh;
    bool operator==(const Attempt&) const = default;
  };
  std::vector<Attempt> attempts;

 private:
  std::deque<LoginStatus> plan_;
  Clock::time_point now_{};
};

std::vector<Clock::duration> Times(const std::vector<Console::Attempt>& attempts) {
  std::vector<Clock::duration> out;
  for (const auto& a : attempts) out.push_back(a.at);
  return out;
}

TEST(LoginTask, BackoffsDoubleFromTheirStartAndTheFirstLoginsStopsAtTwoMinutes) {
  const std::vector<std::chrono::seconds> first = {5s, 10s, 20s, 40s, 80s, 120s, 120s, 120s};
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(FirstLoginBackoff(n), first[n - 1]) << n;
  // A high count must still give the cap: doubling 5s 999 times would overflow any integer
  // duration.
  EXPECT_EQ(FirstLoginBackoff(1000), 120s);
  const std::vector<std::chrono::seconds> renewal = {1min, 2min, 4min, 8min, 16min};
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(RenewalBackoff(n), renewal[n - 1]) << n;
  // Renewal waits are not held to two minutes; a high count has to exceed the 30-minute period
  // used below, not wrap round to a short wait.
  EXPECT_GT(RenewalBackoff(1000), 30min);
}

// The first login waits for a console that does not answer yet, however long it takes; one that
// answers with a refusal, or cannot be used, ends the task at once.
TEST(LoginTask, FirstLoginWaitsOnlyForAConsoleThatGaveNoAnswer) {
  {
    Console console({Failed(LoginFailure::kUnanswered, {"where it went"}),
                     Failed(LoginFailure::kUnanswered), Failed(LoginFailure::kServerError),
                     Failed(LoginFailure::kUnanswered), Failed(LoginFailure::kUnanswered),
                     Failed(LoginFailure::kUnanswered), Failed(LoginFailure::kUnanswered),
                     kAccepted});
    testing::LogCapture capture;
    EXPECT_TRUE(FirstLogin(console.Task()));
    // Each time is the sum of the waits so far: 5, then 5+10=15, 35, 75, 155, and from there 120s
    // steps to 275 and 395. The server error in third place is waited out like a missing answer.
    EXPECT_EQ(Times(console.attempts),
              (std::vector<Clock::duration>{0s, 5s, 15s, 35s, 75s, 155s, 275s, 395s}));
    for (const auto& a : console.attempts) EXPECT_FALSE(a.refresh);
    const auto lines = capture.Lines();
    // Stops here if lines are missing, as the checks below index the first three.
    ASSERT_GE(lines.size(), 3u);
    // Context is logged ahead of the failure's own message, and the notice of the next try comes
    // last.
    EXPECT_EQ(lines[0].title + lines[0].text, "[ERRO]where it went");
    EXPECT_EQ(lines[1].title + lines[1].text, "[ERRO]failure 0");
    EXPECT_EQ(lines[2].title + lines[2].text, "[ERRO]The first login failed; trying again in 5s");
  }
  for (const LoginFailure fatal : {LoginFailure::kRefused, LoginFailure::kUntrusted,
                                   LoginFailure::kUnusable, LoginFailure::kOther}) {
    // The unanswered attempt comes first to show that a fatal kind also ends a retry loop already
    // under way.
    Console console({Failed(LoginFailure::kUnanswered), Failed(fatal)});
    testing::LogCapture capture;
    const LoginStatus status = FirstLogin(console.Task());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, fatal);
    EXPECT_EQ(Times(console.attempts), (std::vector<Clock::duration>{0s, 5s}));
  }
}

TEST(LoginTask, RenewalIsTriedAgainWithinItsPeriodAndOnlyARefusalEndsIt) {
  const Clock::time_point start{};
  {
    // Back after three failures: renewed at the fourth attempt, 1 + 2 + 4 minutes later.
    Console console({Failed(LoginFailure::kUnanswered), Failed(LoginFailure::kServerError),
                     Failed(LoginFailure::kOther), kAccepted});
    testing::LogCapture capture;
    // The second argument is the time the next renewal is due, which bounds the retries. kOther is
    // retried here although it ends a first login.
    EXPECT_TRUE(Renewal(console.Task(), start + 30min));
    EXPECT_EQ(Times(console.attempts), (std::vector<Clock::duration>{0min, 1min, 3min, 7min}));
    for (const auto& a : console.attempts) EXPECT_TRUE(a.refresh);
    EXPECT_EQ(capture.Lines().back().title + capture.Lines().back().text,
              "[INFO]Token renewed after 3 failed attempts");
  }
  {
    // Away for the whole period: the retries stop before the next renewal is due.
    Console console({Failed(LoginFailure::kUnanswered)});
    testing::LogCapture capture;
    const LoginStatus status = Renewal(console.Task(), start + 30min);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LoginFailure::kUnanswered);
    // The waits of 1, 2, 4 and 8 minutes add up to 15. The next one, 16 minutes, would end at 31,
    // past the limit of 30, so the last failure is returned instead.
    EXPECT_EQ(Times(console.attempts),
              (std::vector<Clock::duration>{0min, 1min, 3min, 7min, 15min}));
    // Checks the clock as well, because a final wait with no attempt after it would not show in
    // the attempt times.
    EXPECT_LT(console.Now(), start + 30min);
  }
  {
    Console console({Failed(LoginFailure::kUnanswered), Failed(LoginFailure::kRefused)});
    testing::LogCapture capture;
    const LoginStatus status = Renewal(console.Task(), start + 30min);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LoginFailure::kRefused);
    EXPECT_EQ(console.attempts.size(), 2u);
  }
}

// The whole task on its timer: renewals on the ticks, a console away across one of them, and the
// refused grant that ends it.
TEST(LoginTask, TaskRenewsOnEveryTickAndEndsOnlyWithARefusedGrant) {
  // The plan has to end in a refusal: a repeated acceptance would keep the task renewing for ever.
  Console console({kAccepted,                                                             // first
                   kAccepted,                                                             // 30 min
                   Failed(LoginFailure::kUnanswered), Failed(LoginFailure::kUnanswered),  // 60, 61
                   kAccepted,                                                             // 63
                   Failed(LoginFailure::kRefused)});                                      // 90
  testing::LogCapture capture;
  const LoginError fatal = RunLoginTask(console.Task(), 30min);
  EXPECT_EQ(fatal.kind, LoginFailure::kRefused);
  // The renewal that succeeded at 63 does not shift the timer: the next comes at 90, not 93. Only
  // the first attempt is made without the refresh grant.
  EXPECT_EQ(console.attempts, (std::vector<Console::Attempt>{{0min, false},
                                                             {30min, true},
                                                             {60min, true},
                                                             {61min, true},
                                                             {63min, true},
                                                             {90min, true}}));
}

}  // namespace
}  // namespace tallisk::refresh
