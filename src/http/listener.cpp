// The listener: binding, accepting within the descriptor reserve, admitting each connection to
// the connection budget under its peer's key, and the Server that runs it all on a pool.
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "http/connection_budget.h"
#include "http/connection_stream.h"
#include "http/peer_key.h"
#include "http/refusals.h"
#include "http/server.h"
#include "http/serving_context.h"
#include "http/session.h"
#include "util/ascii.h"
#include "util/cpus.h"
#include "util/open_files.h"

namespace tallisk::http {
namespace {

using namespace boost::asio::experimental::
    awaitable_operators;  // NOLINT(google-build-using-namespace)
namespace ssl = boost::asio::ssl;

std::string ErrorMessage(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = util::AsciiLower(text[0]);
  return text;
}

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

// Waits until the client has sent something (or ended), for at most `timeout`; false when the
// time ran out or the connection was closed meanwhile.
net::awaitable<bool> FirstByte(beast::tcp_stream& stream, std::chrono::milliseconds timeout) {
  net::steady_timer timer(stream.get_executor(), timeout);
  auto first = co_await (stream.socket().async_wait(tcp::socket::wait_read, kNoThrow) ||
                         timer.async_wait(kNoThrow));
  co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

// Counts what admitting (or growing) a connection closed or refused.
void CountRoom(ConnectionBudget::Refusal refusal, std::size_t closed) {
  for (std::size_t i = 0; i < closed; ++i) CountRefusal(RefusalReason::kEvicted);
  if (refusal == ConnectionBudget::Refusal::kPeerCap) CountRefusal(RefusalReason::kPeerCap);
  if (refusal == ConnectionBudget::Refusal::kBudget) CountRefusal(RefusalReason::kBudget);
}

// One accepted connection, over TLS when the server has a context for it.
net::awaitable<void> Connection(tcp::socket socket, Context& context) {
  ConnectionCount counted(context.connections);
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto handle = std::make_shared<StreamHandle>();
  const std::string peer = PeerAddress(socket);
  // Until its client speaks, a connection holds only its socket: charged as little.
  ConnectionBudget::Admission admitted =
      context.memory.Admit(context.options.silent_connection_bytes, PeerKey(peer),
                           [executor = socket.get_executor(), handle] {
                             net::post(executor, [handle] {
                               if (handle->stream) handle->stream->close();
                             });
                           });
  CountRoom(admitted.refusal, admitted.closed);
  std::unique_ptr<ConnectionBudget::Slot> slot = std::move(admitted.slot);
  // Refused: the socket closes unanswered.
  if (!slot) co_return;
  ConnectionStream stream(std::move(socket));
  ForgetStream forget{*handle};
  handle->stream = &stream.Lowest();
  const auto deadline = std::chrono::steady_clock::now() + context.options.request_timeout;
  if (!co_await FirstByte(stream.Lowest(), context.options.request_timeout)) co_return;
  // The TLS context is asked for once the client speaks, so a replaced certificate reaches it.
  std::shared_ptr<ssl::context> tls = context.options.tls ? context.options.tls() : nullptr;
  ConnectionBudget::Room room = slot->Heard(tls ? context.options.tls_connection_bytes
                                                : context.options.plain_connection_bytes);
  CountRoom(room.refusal, room.closed);
  if (room.refusal != ConnectionBudget::Refusal::kNone) co_return;
  stream.Lowest().expires_at(deadline);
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
  constexpr std::size_t kAcceptBatch = 256;
  beast::error_code blocking;
  acceptor.non_blocking(true, blocking);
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
    // Then whatever else is waiting, without a turn through the I/O queue each: with the pool
    // busy serving, one connection a turn lets the listen queue overflow, and the kernel drops
    // connection attempts (a scraper's among them) that it retries only a second later.
    for (std::size_t taken = 0; socket.is_open(); ++taken) {
      context.connections.fetch_add(1);  // adopted by the connection's ConnectionCount
      auto executor = socket.get_executor();
      net::co_spawn(executor, Connection(std::move(socket), context),
                    [](const std::exception_ptr&) {});
      if (taken == kAcceptBatch || context.connections.load() >= cap) break;
      socket = acceptor.accept(net::make_strand(ioc), ec);
      if (ec) break;
    }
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
