#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// bcrypt checks on a few threads of their own, so that the threads serving connections never
// spend tens of milliseconds on one request's password.
namespace tallisk::http {

// Runs password checks on `threads` threads, first come first served. Identical checks (the
// same key) queued or running at once are run once and answer every caller, at most
// `max_waiters` of them. At most `capacity` distinct checks wait; a check beyond that, or a
// caller beyond a check's waiters, is refused at once. A check whose callers have all gone
// when its turn comes is not run: they are answered kSkipped.
//
// Synchronisation rule: `mutex_` guards `queue_`, `jobs_` and `stopping_`; workers wait on `cv_`.
// A job's waiters are taken out under the lock and called after it is released, on the worker
// thread that ran the check. The matcher is set by the constructor and read-only afterwards.
class BcryptPool {
 public:
  using Matcher = std::function<bool(std::string_view password, const std::string& hash)>;
  enum class Verdict { kMatch, kNoMatch, kSkipped };
  using Done = std::move_only_function<void(Verdict)>;
  // Whether the caller is no longer waiting; asked on a worker thread before the check runs.
  using Gone = std::function<bool()>;

  BcryptPool(unsigned threads, std::size_t capacity, Matcher matches, std::size_t max_waiters = 16);
  // Waits for the running checks; the queued ones are dropped with their callbacks uncalled.
  ~BcryptPool();
  BcryptPool(const BcryptPool&) = delete;
  BcryptPool& operator=(const BcryptPool&) = delete;

  // Checks `password` against `hash` and calls `done` with the result, or joins the check of
  // the same `key` already queued or running. False when the queue is full: `done` is then
  // dropped uncalled.
  bool Submit(const std::string& key, std::string password, std::string hash, Done done,
              Gone gone = {});

  // Checks queued and not yet started (tests).
  std::size_t QueuedForTesting() const;

 private:
  struct Job {
    std::string password;  // secret: never logged
    std::string hash;
    std::vector<Done> waiters;
    std::vector<Gone> gone;  // one per waiter; empty ones never go
  };
  void Work();

  const Matcher matches_;
  const std::size_t capacity_;
  const std::size_t max_waiters_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs_;  // queued or running, by key
  std::deque<std::string> queue_;                                  // keys not yet started
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tallisk::http
