#include "http/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "http/connection_budget.h"
#include "http/connection_stream.h"
#include "http/header_budget.h"
#include "http/request_reader.h"
#include "http/target.h"
#include "util/cpus.h"
#include "util/open_files.h"

namespace tallisk::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

// Every asynchronous step hands back its error instead of throwing.
constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// The request line and header fields together may take this many bytes.
constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;
// Request bodies are read in pieces of about this size and thrown away.
constexpr std::size_t kBodyChunk = std::size_t{16} << 10;
// Header memory of one connection that the shared budget does not charge: its first read buffer
// and the parsed form of an ordinary request. Browsers and scrapers send a few hundred bytes.
constexpr std::size_t kHeaderAllowance = 2 * kBodyChunk;
// A connection's read buffer shrinks back when a large request leaves it bigger than this.
constexpr std::size_t kIdleBuffer = 4096;
// Pieces of a body that go out in one gathered write beside the head: Asio hands at most 64
// buffers to one writev, and the head's status line and fields take a few.
constexpr std::size_t kOneWrite = 48;

// The current time as the Date header writes it, recomputed once a second per thread.
std::string_view HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t second = -1;
  thread_local std::array<char, 32> text{};
  thread_local int length = 0;
  std::time_t now = std::time(nullptr);
  if (now != second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    length = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                           kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
    second = now;
  }
  return {text.data(), static_cast<std::size_t>(length)};
}

// A handler's header value must not break the header block: line breaks become spaces.
std::string FieldValue(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// Framing belongs to the server, which knows how the body travels.
bool IsFramingField(std::string_view name) {
  return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding");
}

bool StatusHasBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

std::string ErrorMessage(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Fills in the decoded path and the query; false when the target cannot be taken apart.
bool SplitPath(Request& request) {
  std::optional<TargetParts> parts = SplitTarget(request.target);
  if (!parts) return false;
  std::optional<std::string> path = DecodePath(parts->raw_path);
  if (!path) return false;
  request.path = std::move(*path);
  request.raw_query = parts->raw_query;
  return true;
}

// Runs `on_finish` when the response is done with, however that happens.
struct FinishGuard {
  std::move_only_function<void()> on_finish;
  ~FinishGuard() {
    if (on_finish) on_finish();
  }
};

// What every connection of one server shares.
// Whether replies of deferred work may still reach the I/O context. Its mutex is held while a
// reply is posted or a client's socket is polled, so once Stop has closed it no other thread
// touches the context or a connection's descriptor again. Deferred work may hold a reply past the
// server's end, so the gate is shared rather than owned by the server.
struct Gate {
  std::mutex mutex;
  bool open = true;
};

struct Context {
  Context(Handler h, ServeOptions o)
      : handler(std::move(h)),
        options(std::move(o)),
        budget(options.header_budget, kHeaderAllowance),
        memory(options.connection_budget) {}

  Handler handler;
  ServeOptions options;
  HeaderBudget budget;
  ConnectionBudget memory;
  std::atomic<std::size_t> connections{0};
  // Shared with every deferred reply, which may outlive the server.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Counts a connection for the descriptor reserve while it lives. The acceptor counts it as soon
// as the socket is accepted (the connection only adopts the count): a connection waiting to start
// still holds its descriptor, and the next accept must see it.
struct ConnectionCount {
  std::atomic<std::size_t>& count;
  explicit ConnectionCount(std::atomic<std::size_t>& c) : count(c) {}
  ~ConnectionCount() { count.fetch_sub(1); }
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;
};

// Lets the peer finish before the descriptor goes, so data it still sends cannot turn the close
// into a reset that would destroy the answer it has not read yet; but only for a short while and
// a few bytes, so a peer that never closes cannot keep the connection.
net::awaitable<void> CloseGracefully(ConnectionStream& stream, beast::flat_buffer& buffer,
                                     const ServeOptions& options) {
  stream.Lowest().expires_after(options.close_linger);
  if (stream.Tls()) {
    auto [ec] = co_await stream.async_shutdown(kNoThrow);
    (void)ec;
  } else {
    beast::error_code ignored;
    stream.Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::size_t drained = 0;
    buffer.clear();
    buffer.shrink_to_fit();
    std::array<char, 4096> sink;
    while (drained < options.close_drain_bytes) {
      auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), kNoThrow);
      if (ec) break;
      drained += n;
    }
  }
  stream.Lowest().close();
}

net::awaitable<void> RefuseAndClose(ConnectionStream& stream, beast::flat_buffer& buffer,
                                    bhttp::status status, const ServeOptions& options) {
  bhttp::response<bhttp::string_body> response{status, 11};
  response.set(bhttp::field::date, HttpDate());
  response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = std::to_string(static_cast<unsigned>(status)) + " ";
  response.body() += bhttp::obsolete_reason(status);
  response.prepare_payload();
  stream.Lowest().expires_never();
  auto [ec, n] = co_await bhttp::async_write(stream, response, kNoThrow);
  if (!ec) co_await CloseGracefully(stream, buffer, options);
}

void SetCork(tcp::socket& socket, bool on) {
  int value = on ? 1 : 0;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// How Beast writes a SharedBody: every piece as one buffer of the same gathered write as the
// head, read where it lies.
struct PiecesBody {
  using value_type = SharedBody;

  static std::uint64_t size(const value_type& body) { return body.Size(); }

  class writer {
   public:
    using const_buffers_type = std::vector<net::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      const_buffers_type buffers;
      buffers.reserve(body_.Parts().size());
      for (const SharedBody::Piece& piece : body_.Parts()) {
        buffers.emplace_back(piece->data(), piece->size());
      }
      return std::pair{std::move(buffers), false};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

// The Beast body type that writes each kind of Response body.
template <class Kind>
struct BeastBody;
template <>
struct BeastBody<std::string> {
  using type = bhttp::string_body;
};
template <>
struct BeastBody<SharedBody> {
  using type = PiecesBody;
};

std::size_t SizeOf(const std::string& body) { return body.size(); }
std::size_t SizeOf(const SharedBody& body) { return body.Size(); }

// Writes `answer` with `body` (taken from it) to a request; returns whether the connection stays
// open for the next one. A HEAD answer is its head alone, with the length GET would send; a
// HEAD answer without a body claims no length, since it says nothing about what GET would send.
template <class Kind>
net::awaitable<bool> SendWith(ConnectionStream& stream, const Response& answer, Kind body,
                              bool head, unsigned version, bool keepAlive) {
  const auto status = static_cast<unsigned>(answer.status);
  const bool writeBody = !head && StatusHasBody(status);
  const std::size_t size = SizeOf(body);

  bhttp::response<typename BeastBody<Kind>::type> response;
  response.version(version);
  response.result(status);
  response.set(bhttp::field::date, HttpDate());
  for (const Header& h : answer.headers) {
    if (!IsFramingField(h.name)) response.insert(h.name, FieldValue(h.value));
  }
  response.keep_alive(keepAlive);
  if (StatusHasBody(status) && (!head || size > 0)) response.content_length(size);
  if (writeBody) response.body() = std::move(body);

  bhttp::response_serializer<typename BeastBody<Kind>::type> serializer{response};
  beast::error_code ec;
  if (!writeBody) {
    std::tie(ec, std::ignore) = co_await bhttp::async_write_header(stream, serializer, kNoThrow);
    co_return !ec && keepAlive;
  }
  // Corked, a body of more pieces than one gathered write takes leaves in full packets however
  // the writes split it; one of fewer pieces goes out whole in one write anyway, and the two
  // system calls would be spent for nothing.
  bool cork = false;
  if constexpr (std::is_same_v<Kind, SharedBody>) cork = response.body().Parts().size() > kOneWrite;
  if (cork) SetCork(stream.Lowest().socket(), true);
  std::tie(ec, std::ignore) = co_await bhttp::async_write(stream, serializer, kNoThrow);
  if (ec) co_return false;
  if (cork) SetCork(stream.Lowest().socket(), false);
  co_return keepAlive;
}

net::awaitable<bool> Send(ConnectionStream& stream, Response answer, bool head, unsigned version,
                          bool keepAlive) {
  // Declared first, so it runs after the body is released, however the write ends.
  FinishGuard finish{std::move(answer.on_finish)};
  auto body = std::move(answer.body);
  if (std::string* text = std::get_if<std::string>(&body)) {
    co_return co_await SendWith(stream, answer, std::move(*text), head, version, keepAlive);
  }
  co_return co_await SendWith(stream, answer, std::move(std::get<SharedBody>(body)), head, version,
                              keepAlive);
}

bool ClientWentAway(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// Reads the request line and the header fields, holding them to kHeaderLimit bytes in all and
// to what the shared budget grants. The request's deadline runs from now, or for a later request
// on the connection from its first byte, until then the idle one; it keeps running for the body.
// (Beast's own header limit restarts at every read, so it is no exact bound.)
net::awaitable<beast::error_code> ReadHeader(ConnectionStream& stream, beast::flat_buffer& buffer,
                                             RequestReader& reader, HeaderBudget::Lease& lease,
                                             bool first, const ServeOptions& options) {
  beast::tcp_stream& timed = stream.Lowest();
  if (!first) {
    timed.expires_after(buffer.size() > 0 ? options.request_timeout : options.idle_timeout);
  }
  bool started = first || buffer.size() > 0;
  std::size_t taken = 0;
  for (;;) {
    while (buffer.size() > 0) {
      beast::error_code ec;
      std::size_t used = reader.put(buffer.data(), ec);
      buffer.consume(used);
      taken += used;
      // The parsed form can be many times the bytes it came from: charge it before going on.
      if (!lease.Resize(buffer.capacity() + reader.Footprint())) {
        co_return bhttp::error::header_limit;
      }
      if (reader.is_header_done()) {
        co_return taken > kHeaderLimit ? bhttp::error::header_limit : beast::error_code{};
      }
      if (ec == bhttp::error::need_more || (!ec && used == 0)) break;
      if (ec) co_return ec;
    }
    if (taken + buffer.size() > kHeaderLimit) co_return bhttp::error::header_limit;
    const std::size_t room = beast::read_size(buffer, kBodyChunk);
    if (!lease.Resize(std::max(buffer.capacity(), buffer.size() + room) + reader.Footprint())) {
      co_return bhttp::error::header_limit;
    }
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), kNoThrow);
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
      co_return reader.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    }
    if (ec) co_return ec;
    buffer.commit(n);
    if (!started && n > 0) {
      started = true;
      timed.expires_after(options.request_timeout);
    }
  }
}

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

// Runs deferred work and waits for its reply without holding the thread; nullopt when the work
// dropped its Reply.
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

// The client's address as text; an IPv4 client of a dual-stack socket as plain IPv4.
std::string PeerAddress(const tcp::socket& socket) {
  beast::error_code ec;
  tcp::endpoint endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return address.to_string(ec);
}

// Calls the response's on_finish for an answer that will never be sent.
void Abandon(Response& answer) { FinishGuard finish{std::move(answer.on_finish)}; }

// What became of a request's body.
enum class Body { kRead, kTooLarge, kFailed, kGone };

// Reads and throws away the rest of the request's body, at most `limit` bytes of it.
net::awaitable<Body> SkipBody(ConnectionStream& stream, beast::flat_buffer& buffer,
                              RequestReader& reader, std::size_t limit) {
  if (boost::optional<std::uint64_t> declared = reader.content_length();
      declared && *declared > limit) {
    co_return Body::kTooLarge;
  }
  reader.body_limit(limit);  // counts chunked bodies as they arrive
  buffer.reserve(kBodyChunk);
  auto [ec, n] = co_await bhttp::async_read(stream, buffer, reader, kNoThrow);
  if (!ec) co_return Body::kRead;
  if (ec == bhttp::error::body_limit) co_return Body::kTooLarge;
  co_return ClientWentAway(ec) ? Body::kGone : Body::kFailed;
}

net::awaitable<void> Session(ConnectionStream& stream, Context& context,
                             ConnectionBudget::Slot& slot, const std::string& peer) {
  const ServeOptions& options = context.options;
  beast::flat_buffer buffer(kHeaderLimit + 1);
  for (bool first = true;; first = false) {
    slot.Idle();
    std::optional<RequestReader> reader(std::in_place);
    reader->header_limit(kHeaderLimit);
    reader->body_limit(boost::none);
    {
      HeaderBudget::Lease lease(context.budget);
      if (beast::error_code ec =
              co_await ReadHeader(stream, buffer, *reader, lease, first, options);
          ec) {
        reader.reset();
        if (ec == bhttp::error::header_limit) {
          co_await RefuseAndClose(stream, buffer, bhttp::status::request_header_fields_too_large,
                                  options);
        } else if (!ClientWentAway(ec)) {
          co_await RefuseAndClose(stream, buffer, bhttp::status::bad_request, options);
        }
        co_return;
      }
    }
    // Closed meanwhile to admit another connection.
    if (!slot.Busy()) co_return;
    // The client's certificate is judged again by the policy of the moment.
    if (SSL* tls = stream.Tls();
        tls && options.tls_peer_allowed && !options.tls_peer_allowed(tls)) {
      co_return;
    }
    Request& request = reader->request;
    if (!SplitPath(request) || reader->hosts > 1 || (reader->hosts == 0 && request.version >= 11)) {
      reader.reset();
      co_await RefuseAndClose(stream, buffer, bhttp::status::bad_request, options);
      co_return;
    }
    request.peer = peer;
    const bool head = reader->head;
    const auto version = static_cast<unsigned>(request.version);
    bool keepAlive = reader->keep_alive();
    // The handler judges the head alone: a refusal (a missing credential) goes out before any
    // body is read, so a client cannot make the server wait for or hold a body it would refuse.
    Answer answer = context.handler(request);
    if (!reader->is_done()) {
      if (Response* now = std::get_if<Response>(&answer); now && now->status >= 400) {
        keepAlive = false;
      } else {
        Body body = co_await SkipBody(stream, buffer, *reader, options.body_limit);
        if (body != Body::kRead) {
          if (Response* abandoned = std::get_if<Response>(&answer)) Abandon(*abandoned);
          reader.reset();
          if (body == Body::kTooLarge) {
            co_await RefuseAndClose(stream, buffer, bhttp::status::payload_too_large, options);
          } else if (body == Body::kFailed) {
            co_await RefuseAndClose(stream, buffer, bhttp::status::bad_request, options);
          }
          co_return;
        }
      }
    }
    stream.Lowest().expires_never();
    // Nothing of the request is needed any more: a slow reader of a large answer holds only
    // the answer.
    reader.reset();
    if (buffer.size() == 0 || buffer.capacity() > kIdleBuffer) buffer.shrink_to_fit();
    if (Deferred* later = std::get_if<Deferred>(&answer)) {
      std::optional<Response> replied = co_await AwaitDeferred(stream, std::move(*later), context);
      if (!replied) co_return;
      answer = std::move(*replied);
    }
    if (!co_await Send(stream, std::move(std::get<Response>(answer)), head, version, keepAlive)) {
      co_await CloseGracefully(stream, buffer, options);
      co_return;
    }
  }
}

// The stream of a connection, for closing it from elsewhere; touched on the connection's strand
// only, and null once the connection has ended.
struct StreamHandle {
  beast::tcp_stream* stream = nullptr;
};

// Forgets the stream before it goes.
struct ForgetStream {
  StreamHandle& handle;
  ~ForgetStream() { handle.stream = nullptr; }
};

// One accepted connection, over TLS when the server has a context for it.
net::awaitable<void> Connection(tcp::socket socket, Context& context) {
  ConnectionCount counted(context.connections);
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<ssl::context> tls = context.options.tls ? context.options.tls() : nullptr;
  auto handle = std::make_shared<StreamHandle>();
  std::unique_ptr<ConnectionBudget::Slot> slot = context.memory.Admit(
      tls ? context.options.tls_connection_bytes : context.options.plain_connection_bytes,
      [executor = socket.get_executor(), handle] {
        net::post(executor, [handle] {
          if (handle->stream) handle->stream->close();
        });
      });
  if (!slot) co_return;  // every other connection is busy: refused, the socket closes
  const std::string peer = PeerAddress(socket);
  ConnectionStream stream(std::move(socket));
  ForgetStream forget{*handle};
  handle->stream = &stream.Lowest();
  stream.Lowest().expires_after(context.options.request_timeout);
  if (tls) {
    stream.StartTls(*tls);
    handle->stream = &stream.Lowest();
    if (auto [ec] = co_await stream.async_handshake(kNoThrow); ec) co_return;
  }
  co_await Session(stream, context, *slot, peer);
}

// Accepts while more than the reserve of descriptors is left: `cap` connections at most.
net::awaitable<void> Accept(net::io_context& ioc, tcp::acceptor& acceptor, Context& context,
                            std::size_t cap) {
  // Running out of descriptors or memory is usually brief: wait and try again, as long as needed.
  constexpr std::chrono::milliseconds kFirstDelay{5};
  constexpr std::chrono::milliseconds kMaxDelay{1000};
  std::chrono::milliseconds delay = kFirstDelay;
  // Made before it is needed: when descriptors run out, nothing more should have to be set up.
  net::steady_timer timer(acceptor.get_executor());
  for (;;) {
    if (context.connections.load() >= cap) {
      // Connections wait in the listen queue until one of ours ends.
      timer.expires_after(kFirstDelay);
      co_await timer.async_wait(kNoThrow);
      continue;
    }
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(ioc), kNoThrow);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      timer.expires_after(delay);
      co_await timer.async_wait(kNoThrow);
      delay = std::min(delay * 2, kMaxDelay);
      continue;
    }
    delay = kFirstDelay;
    context.connections.fetch_add(1);  // adopted by the connection's ConnectionCount
    auto executor = socket.get_executor();
    net::co_spawn(executor, Connection(std::move(socket), context),
                  [](const std::exception_ptr&) {});
  }
}
Status Listen(tcp::acceptor& acceptor, std::uint16_t port) {
  const std::string where = "listen tcp :" + std::to_string(port) + ": ";
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::address_v6::any(), port);
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.set_option(net::ip::v6_only(false), ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    endpoint = tcp::endpoint(net::ip::address_v4::any(), port);
    ec = {};
    acceptor.open(tcp::v4(), ec);
  }
  if (ec) return Fail(where + "socket: " + ErrorMessage(ec));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return Fail(where + "bind: " + ErrorMessage(ec));
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail(where + "listen: " + ErrorMessage(ec));
  return {};
}

}  // namespace

Result<std::uint16_t> ListenPort(std::string_view address) {
  const std::string prefix = "listen tcp: address ";
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(prefix + std::string(address) + ": missing port in address");
  }
  if (address.find(':') != colon) {
    return Fail(prefix + std::string(address) + ": too many colons in address");
  }
  if (colon != 0) return Fail(prefix + std::string(address) + ": only a port can be given");
  std::string_view port = address.substr(1);
  if (port.empty()) return std::uint16_t{0};
  std::string_view digits = port.starts_with('+') || port.starts_with('-') ? port.substr(1) : port;
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || value > 65535 || (port[0] == '-' && value != 0)) {
      return Fail(prefix + std::string(port) + ": invalid port");
    }
    return static_cast<std::uint16_t>(value);
  }
  std::string name(port);
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> scratch{};
  if (getservbyname_r(name.c_str(), "tcp", &entry, scratch.data(), scratch.size(), &found) != 0 ||
      found == nullptr) {
    return Fail(prefix + "tcp/" + name + ": unknown port");
  }
  return static_cast<std::uint16_t>(ntohs(static_cast<std::uint16_t>(found->s_port)));
}

struct Server::State {
  // Declared first, so it outlives the io_context, whose pending sessions refer to it.
  std::optional<Context> context;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

  void RunLoop() {
    // A throwing handler ends its own connection, never a pool thread.
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (...) {
      }
    }
  }
};

Server::Server() : state_(std::make_unique<State>()) {}

Server::~Server() { Stop(); }

Status Server::Start(std::string_view address, Handler handler, unsigned threads,
                     ServeOptions options) {
  Result<std::uint16_t> port = ListenPort(address);
  if (!port) return std::unexpected(port.error());
  if (Status listening = Listen(state_->acceptor, *port); !listening) return listening;
  beast::error_code ec;
  state_->port = state_->acceptor.local_endpoint(ec).port();
  Context& context = state_->context.emplace(std::move(handler), std::move(options));
  // Every connection costs one descriptor; what is open now (and the reserve) is not ours.
  const std::size_t limit = util::OpenFileLimit();
  const std::size_t taken = util::OpenDescriptors() + context.options.descriptor_reserve;
  const std::size_t cap = limit > taken ? limit - taken : 1;
  net::co_spawn(state_->ioc, Accept(state_->ioc, state_->acceptor, context, cap),
                [this](const std::exception_ptr& failure) {
                  if (failure) state_->ioc.stop();
                });
  try {
    for (unsigned i = 0; i < threads; ++i)
      state_->threads.emplace_back([this] { state_->RunLoop(); });
  } catch (const std::system_error& e) {
    Stop();
    return Fail("http: cannot start a server thread: " + std::string(e.what()));
  }
  return {};
}

std::uint16_t Server::Port() const { return state_->port; }

std::size_t Server::HeaderBytesInUse() const {
  const std::optional<Context>& context = state_->context;
  return context ? context->budget.InUse() : 0;
}

std::size_t Server::ConnectionBytesInUse() const {
  const std::optional<Context>& context = state_->context;
  return context ? context->memory.InUse() : 0;
}

void Server::Run() { state_->RunLoop(); }

void Server::Stop() {
  state_->ioc.stop();
  for (std::thread& t : state_->threads) {
    if (t.joinable()) t.join();
  }
  state_->threads.clear();
  // Deferred work still running may reply later: from now on its replies go nowhere.
  std::optional<Context>& context = state_->context;
  if (!context) return;
  std::lock_guard lock(context->gate->mutex);
  context->gate->open = false;
}

Status Serve(std::string_view address, Handler handler, ServeOptions options) {
  Server server;
  // More threads than the CPUs it may run on only hand work between them.
  const unsigned threads = util::UsableCpus();
  if (Status started = server.Start(address, std::move(handler), threads - 1, std::move(options));
      !started) {
    return started;
  }
  server.Run();
  return Fail("http: Server closed");
}

}  // namespace tallisk::http
