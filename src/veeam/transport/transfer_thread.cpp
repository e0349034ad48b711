#include "veeam/transport/transfer_thread.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace tallisk::veeam::transport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 1000ms;

struct Pending {
  CURL* easy;
  std::chrono::milliseconds idle_limit;
  // Guarded by Thread::mutex.
  TransferResult result;
  bool done = false;
};

struct Thread {
  const char* fault = nullptr;  // set once, before the thread starts, when it could not be set up

  std::mutex mutex;
  std::condition_variable finished;
  std::vector<Pending*> incoming;  // guarded by mutex
  CURLM* multi = nullptr;          // replaced by the thread under mutex; callers only wake it

  // Sockets of cached connections and when each may be closed for idleness. Written by curl's
  // socket callbacks (transport thread, or a caller's curl_easy_cleanup) and by the thread.
  std::mutex sockets_mutex;
  std::map<curl_socket_t, Clock::time_point> idle_until;  // guarded by socketsMutex

  int in_flight = 0;  // transport thread only
};

curl_socket_t OpenSocket(void* userp, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Thread*>(userp);
  const curl_socket_t fd =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  try {
    std::lock_guard lock(t.sockets_mutex);
    t.idle_until.insert_or_assign(fd, Clock::time_point::max());
  } catch (const std::bad_alloc&) {
    ::close(fd);  // an untracked socket could stay idle for ever
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int CloseSocket(void* userp, curl_socket_t fd) {
  auto& t = *static_cast<Thread*>(userp);
  {
    std::lock_guard lock(t.sockets_mutex);
    t.idle_until.erase(fd);
  }
  return ::close(fd);
}

void Finish(Thread& t, Pending& pending, TransferResult result) {
  {
    std::lock_guard lock(t.mutex);
    pending.result = result;
    pending.done = true;
  }
  t.finished.notify_all();
}

CURLM* NewMulti() {
  CURLM* multi = curl_multi_init();
  if (multi != nullptr &&
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return nullptr;
  }
  return multi;
}

// The earliest idle deadline of a cached connection, or max when there is none.
Clock::time_point EarliestIdleDeadline(Thread& t) {
  std::lock_guard lock(t.sockets_mutex);
  auto earliest = Clock::time_point::max();
  for (const auto& [fd, until] : t.idle_until) earliest = std::min(earliest, until);
  return earliest;
}

// curl cannot close one cached connection on request, but a multi handle closes all of its cached
// connections when it is cleaned up. With no transfer running every cached connection is idle, so
// once one of them is past its deadline the cache is dropped whole; the younger ones lose only
// their chance of reuse. While transfers run, curl's own maximum age (CURLOPT_MAXAGE_CONN) closes
// stale connections at the next request.
void PruneIdle(Thread& t) {
  if (t.in_flight != 0 || EarliestIdleDeadline(t) > Clock::now()) return;
  CURLM* fresh = NewMulti();
  if (fresh == nullptr) return;  // tried again at the next wake-up
  CURLM* old = nullptr;
  {
    std::lock_guard lock(t.mutex);
    old = std::exchange(t.multi, fresh);
  }
  curl_multi_cleanup(old);
}

void NoteIdle(Thread& t, CURL* easy, std::chrono::milliseconds idle_limit) {
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
    return;  // the connection was closed
  }
  std::lock_guard lock(t.sockets_mutex);
  if (auto it = t.idle_until.find(fd); it != t.idle_until.end())
    it->second = Clock::now() + idle_limit;
}

void Serve(Thread& t) {
  pthread_setname_np(pthread_self(), "veeam-transport");
  for (;;) {
    std::vector<Pending*> added;
    CURLM* multi = nullptr;
    {
      std::lock_guard lock(t.mutex);
      added.swap(t.incoming);
      multi = t.multi;
    }
    for (Pending* pending : added) {
      if (const CURLMcode rc = curl_multi_add_handle(multi, pending->easy); rc != CURLM_OK) {
        Finish(t, *pending, {CURLE_FAILED_INIT, curl_multi_strerror(rc)});
      } else {
        ++t.in_flight;
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      char* pending = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pending);
      auto& p = *reinterpret_cast<Pending*>(pending);
      NoteIdle(t, easy, p.idle_limit);
      curl_multi_remove_handle(multi, easy);
      --t.in_flight;
      Finish(t, p, {code, nullptr});
    }
    PruneIdle(t);
    std::chrono::milliseconds wait = kPollInterval;
    if (t.in_flight == 0) {
      const auto deadline = EarliestIdleDeadline(t);
      if (deadline != Clock::time_point::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()) + 1ms;
        wait = std::clamp(left, 1ms, kPollInterval);
      }
    }
    {
      std::lock_guard lock(t.mutex);
      multi = t.multi;
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

Thread& TheThread() {
  // Never destroyed: it serves every task for the life of the process.
  static Thread* const kThread = [] {
    auto* t = new Thread;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      t->fault = "libcurl could not be initialised";
      return t;
    }
    t->multi = NewMulti();
    if (t->multi == nullptr) {
      t->fault = "libcurl could not be set up";
      return t;
    }
    std::thread(Serve, std::ref(*t)).detach();
    return t;
  }();
  return *kThread;
}

}  // namespace

TransferResult RunTransfer(CURL* easy, std::chrono::milliseconds idle_limit) {
  Thread& t = TheThread();
  if (t.fault != nullptr) return {CURLE_FAILED_INIT, t.fault};
  Pending pending{easy, idle_limit, {}, false};
  if (curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&pending)) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t)) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&t)) != CURLE_OK) {
    return {CURLE_FAILED_INIT, "libcurl could not be set up"};
  }
  std::unique_lock lock(t.mutex);
  t.incoming.push_back(&pending);
  curl_multi_wakeup(t.multi);
  t.finished.wait(lock, [&] { return pending.done; });
  return pending.result;
}

}  // namespace tallisk::veeam::transport
