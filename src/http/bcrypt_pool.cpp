/*
 * Merges password checks that share a key and runs them on dedicated worker threads. Submit puts a
 * job in the map and its key in the queue under one mutex, then wakes a worker. Work pops the key,
 * asks whether anyone still waits, runs the matcher unlocked and hands the verdict to the waiters.
 * The job stays in the map until its verdict is known, which lets late callers join a running
 * check.
 */
#include "http/bcrypt_pool.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tallisk::http {

BcryptPool::BcryptPool(unsigned threads, std::size_t capacity, Matcher matches,
                       std::size_t max_waiters)
    : matches_(std::move(matches)), capacity_(capacity), max_waiters_(max_waiters) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BcryptPool::~BcryptPool() {
  {
    // Set under the mutex so that a worker that has just found nothing to do cannot miss the
    // notification before it sleeps.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Left-over jobs go with the map; wipe their passwords first.
  for (auto& [key, job] : jobs_) OPENSSL_cleanse(job->password.data(), job->password.size());
}

bool BcryptPool::Submit(const std::string& key, std::string password, std::string hash, Done done,
                        Gone gone) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Only the key is compared and a joining caller's password and hash are dropped, so equal keys
    // must mean equal password and hash.
    if (auto it = jobs_.find(key); it != jobs_.end()) {
      OPENSSL_cleanse(password.data(), password.size());
      if (it->second->waiters.size() >= max_waiters_) return false;
      it->second->waiters.push_back(std::move(done));
      it->second->gone.push_back(std::move(gone));
      return true;
    }
    // Running checks have left the queue, so 2 threads with a capacity of 8 can have 10 distinct
    // checks in hand.
    if (queue_.size() >= capacity_) {
      OPENSSL_cleanse(password.data(), password.size());
      return false;
    }
    auto job = std::make_shared<Job>();
    job->password = std::move(password);
    job->hash = std::move(hash);
    job->waiters.push_back(std::move(done));
    job->gone.push_back(std::move(gone));
    jobs_.emplace(key, std::move(job));
    queue_.push_back(key);
  }
  cv_.notify_one();
  return true;
}

std::size_t BcryptPool::QueuedForTesting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void BcryptPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::string key = std::move(queue_.front());
    queue_.pop_front();
    const std::shared_ptr<Job> job = jobs_.at(key);
    // Asked without the lock: a caller's Gone takes locks of its own.
    const std::vector<Gone> gone = job->gone;
    lock.unlock();
    // An empty Gone counts as still waiting, so a single one makes the check run.
    bool abandoned = std::all_of(gone.begin(), gone.end(), [](const Gone& g) { return g && g(); });
    lock.lock();
    // Unless a caller joined while the others were asked: it still waits.
    abandoned = abandoned && job->waiters.size() == gone.size();
    Verdict verdict = Verdict::kSkipped;
    if (!abandoned) {
      lock.unlock();
      verdict = matches_(job->password, job->hash) ? Verdict::kMatch : Verdict::kNoMatch;
      lock.lock();
    }
    // Callers arriving from now on start a check of their own: this one's answer is taken.
    jobs_.erase(key);
    // Taken in the same locked stretch as the erase, so no caller can join a job whose waiters
    // have left.
    std::vector<Done> waiters = std::move(job->waiters);
    lock.unlock();
    OPENSSL_cleanse(job->password.data(), job->password.size());
    for (Done& done : waiters) done(verdict);
    lock.lock();
  }
}

}  // namespace tallisk::http
