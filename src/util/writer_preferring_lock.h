#pragma once

#include <pthread.h>

namespace tallisk::util {

// A reader-writer lock on which a waiting writer goes first: once a writer asks, readers that
// arrive later wait behind it, so a writer waits only for the readers already inside. glibc's
// default rwlock (and so std::shared_mutex) lets new readers in ahead of a waiting writer, which
// a steady stream of overlapping readers turns into a writer that never gets in.
//
// The price of the rule: a thread that holds the lock shared must not ask for it shared again
// (with a writer waiting in between, it would wait for itself). Meets the SharedMutex
// requirements, so std::unique_lock and std::shared_lock work with it.
class WriterPreferringLock {
 public:
  WriterPreferringLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~WriterPreferringLock() { pthread_rwlock_destroy(&lock_); }
  WriterPreferringLock(const WriterPreferringLock&) = delete;
  WriterPreferringLock& operator=(const WriterPreferringLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace tallisk::util
