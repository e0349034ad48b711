#include "http/bcrypt_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallisk::http {
namespace {

// A check that holds its thread until released, so the queue behind it can be looked at.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int runs = 0;

  BcryptPool::Matcher Matcher() {
    return [this](std::string_view password, const std::string&) {
      std::unique_lock lock(mutex);
      ++running;
      ++runs;
      cv.notify_all();
      cv.wait(lock, [this] { return open; });
      return password == "right";
    };
  }
  void WaitRunning() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return running > 0; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(BcryptPoolTest, SharesIdenticalChecksAndRefusesBeyondItsQueueAndItsWaiters) {
  Gate gate;
  BcryptPool pool(1, 2, gate.Matcher(), 3);
  struct Row {
    const char* key;
    const char* password;
    bool queued;  // Submit's answer
    std::optional<bool> result;
  };
  const Row rows[] = {
      {"a", "right", true, true},           // runs at once, and holds the thread
      {"a", "right", true, true},           // joins the running check
      {"a", "right", true, true},           // and so does a third
      {"a", "right", false, std::nullopt},  // a fourth is one waiter too many
      {"b", "wrong", true, false},          // waits
      {"b", "wrong", true, false},          // joins the waiting one
      {"c", "right", true, true},           // waits: the queue is full now
      {"d", "right", false, std::nullopt},
  };
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<bool>> results(std::size(rows));
  int answered = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const bool queued =
        pool.Submit(rows[i].key, rows[i].password, "hash", [&, i](BcryptPool::Verdict verdict) {
          std::lock_guard lock(mutex);
          results[i] = verdict == BcryptPool::Verdict::kMatch;
          ++answered;
          done.notify_all();
        });
    EXPECT_EQ(queued, rows[i].queued) << i;
    if (i == 0) gate.WaitRunning();
  }
  EXPECT_EQ(pool.QueuedForTesting(), 2u);
  gate.Open();
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered == 6; });
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(results[i], rows[i].result) << i;
  EXPECT_EQ(gate.runs, 3);
}

// A check whose callers have all left by its turn is not run; one that any caller still waits
// for is.
TEST(BcryptPoolTest, SkipsAChecksWhoseCallersAllLeft) {
  Gate gate;
  BcryptPool pool(1, 4, gate.Matcher());
  std::mutex mutex;
  std::vector<std::pair<std::string, BcryptPool::Verdict>> answers;
  std::condition_variable done;
  const auto record = [&](const std::string& name) {
    return [&, name](BcryptPool::Verdict verdict) {
      std::lock_guard lock(mutex);
      answers.emplace_back(name, verdict);
      done.notify_all();
    };
  };
  const auto left = [] { return true; };
  const auto waiting = [] { return false; };
  ASSERT_TRUE(pool.Submit("hold", "right", "hash", record("hold")));
  gate.WaitRunning();
  ASSERT_TRUE(pool.Submit("gone", "right", "hash", record("gone"), left));
  ASSERT_TRUE(pool.Submit("half", "right", "hash", record("half-left"), left));
  ASSERT_TRUE(pool.Submit("half", "right", "hash", record("half-waiting"), waiting));
  gate.Open();
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answers.size() == 4; });
  const std::vector<std::pair<std::string, BcryptPool::Verdict>> want = {
      {"hold", BcryptPool::Verdict::kMatch},
      {"gone", BcryptPool::Verdict::kSkipped},
      {"half-left", BcryptPool::Verdict::kMatch},
      {"half-waiting", BcryptPool::Verdict::kMatch},
  };
  EXPECT_EQ(answers, want);
  EXPECT_EQ(gate.runs, 2);
}

}  // namespace
}  // namespace tallisk::http
