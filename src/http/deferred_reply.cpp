#include "http/deferred_reply.h"

#include <poll.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tallisk::http {
namespace {

// Whether the peer has closed or reset the connection, without reading from it.
bool PeerClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A deferred response on its way back to the connection that waits for it.
// `executor`, `wake` and `fd` belong to the waiting connection: it drops them, under the gate's
// mutex, when it stops waiting (its reply came, or the I/O context is being torn down), so a
// reply held by deferred work past that point neither reaches the connection nor keeps a copy of
// its strand alive beyond the I/O context that owns the strand's service.
struct Pending {
  std::shared_ptr<Gate> gate;
  net::any_io_executor executor;      // the connection's strand; empty once it stopped waiting
  net::steady_timer* wake = nullptr;  // the connection's; it waits on it until `replied` lands
  int fd = -1;
  // Written on the connection's strand only: by the posted reply, or by one made on the
  // connection's thread while it hands out the work.
  std::optional<Response> response;
  bool replied = false;
  // Set under the gate's mutex by the replier, so the client is not polled after the reply.
  bool handed = false;
  // The connection's thread while it hands the work its Reply, set under the gate's mutex: a
  // reply made on that thread meanwhile is the connection's own and needs no post.
  std::thread::id starter;
};

// The Reply given to deferred work: posts the response (or none) to the connection's strand,
// as long as the server is still running.
class PendingReply {
 public:
  explicit PendingReply(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  PendingReply(PendingReply&&) = default;
  PendingReply& operator=(PendingReply&&) = default;
  // Only an allocation failure can escape Hand, and that ends the process either way.
  ~PendingReply() {  // NOLINT(bugprone-exception-escape)
    if (pending_) Hand(std::nullopt);
  }
  void operator()(Response&& response) { Hand(std::move(response)); }

 private:
  void Hand(std::optional<Response> response) {
    std::shared_ptr<Pending> pending = std::move(pending_);
    if (!pending) return;
    std::lock_guard lock(pending->gate->mutex);
    if (!pending->gate->open || pending->handed || !pending->executor) return;
    pending->handed = true;
    if (pending->starter == std::this_thread::get_id()) {
      pending->response = std::move(response);
      pending->replied = true;
      return;
    }
    net::post(pending->executor, [pending, r = std::move(response)]() mutable {
      pending->response = std::move(r);
      pending->replied = true;
      pending->wake->cancel();
    });
  }
  std::shared_ptr<Pending> pending_;
};

}  // namespace

net::awaitable<std::optional<Response>> AwaitDeferred(ConnectionStream& stream, Deferred deferred,
                                                      Context& context) {
  net::steady_timer wake(stream.get_executor());
  wake.expires_at(net::steady_timer::time_point::max());
  auto pending = std::make_shared<Pending>();
  pending->gate = context.gate;
  pending->executor = stream.get_executor();
  pending->wake = &wake;
  pending->fd = stream.Lowest().socket().native_handle();
  // Runs when this frame ends, also when the I/O context destroys it unfinished.
  struct StopWaiting {
    Pending& pending;
    ~StopWaiting() {
      std::lock_guard lock(pending.gate->mutex);
      pending.executor = {};
      pending.wake = nullptr;
      pending.fd = -1;
    }
  } stop_waiting{*pending};
  ClientGone gone = [pending] {
    std::lock_guard lock(pending->gate->mutex);
    return !pending->gate->open || pending->handed || !pending->executor || PeerClosed(pending->fd);
  };
  {
    std::lock_guard lock(pending->gate->mutex);
    pending->starter = std::this_thread::get_id();
  }
  deferred.work(PendingReply(pending), std::move(gone));
  {
    std::lock_guard lock(pending->gate->mutex);
    pending->starter = {};
  }
  while (!pending->replied) co_await wake.async_wait(kNoThrow);
  co_return std::move(pending->response);
}

}  // namespace tallisk::http
