#include "http/bcrypt_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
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

  BcryptPool::Matcher matcher() {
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

TEST(BcryptPoolTest, SharesIdenticalChecksAndRefusesBeyondItsQueue) {
  Gate gate;
  BcryptPool pool(1, 2, gate.matcher());
  struct Row {
    const char* key;
    const char* password;
    bool queued;  // Submit's answer
    std::optional<bool> result;
  };
  const Row rows[] = {
      {"a", "right", true, true},   // runs at once, and holds the thread
      {"a", "right", true, true},   // joins the running check
      {"b", "wrong", true, false},  // waits
      {"b", "wrong", true, false},  // joins the waiting one
      {"c", "right", true, true},   // waits: the queue is full now
      {"d", "right", false, std::nullopt},
  };
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<bool>> results(std::size(rows));
  int answered = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const bool queued = pool.Submit(rows[i].key, rows[i].password, "hash", [&, i](bool matches) {
      std::lock_guard lock(mutex);
      results[i] = matches;
      ++answered;
      done.notify_all();
    });
    EXPECT_EQ(queued, rows[i].queued) << i;
    if (i == 0) gate.WaitRunning();
  }
  EXPECT_EQ(pool.QueuedForTesting(), 2u);
  gate.Open();
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered == 5; });
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(results[i], rows[i].result) << i;
  EXPECT_EQ(gate.runs, 3);
}

}  // namespace
}  // namespace tallisk::http
