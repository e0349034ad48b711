#include "http/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "http/request_reader.h"
#include "http/target.h"

namespace tallisk::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// Every asynchronous step hands back its error instead of throwing.
constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// The request line and header fields together may take this many bytes.
constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;
// Request bodies are read in pieces of about this size and thrown away.
constexpr std::size_t kBodyChunk = 16 * 1024;
// A connection's read buffer shrinks back when a large request leaves it bigger than this.
constexpr std::size_t kIdleBuffer = 4096;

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

// Half-closes and reads until the peer closes, so data it still sends cannot turn the close into
// a reset that would destroy the answer it has not read yet.
net::awaitable<void> CloseGracefully(tcp::socket& socket, beast::flat_buffer& buffer) {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kBodyChunk), kNoThrow);
    if (ec) co_return;
  }
}

net::awaitable<void> RefuseAndClose(tcp::socket& socket, beast::flat_buffer& buffer,
                                    bhttp::status status) {
  bhttp::response<bhttp::string_body> response{status, 11};
  response.set(bhttp::field::date, HttpDate());
  response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = std::to_string(static_cast<unsigned>(status)) + " ";
  response.body() += bhttp::obsolete_reason(status);
  response.prepare_payload();
  auto [ec, n] = co_await bhttp::async_write(socket, response, kNoThrow);
  if (!ec) co_await CloseGracefully(socket, buffer);
}

void SetCork(tcp::socket& socket, bool on) {
  int value = on ? 1 : 0;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Writes `answer` to a request; returns whether the connection stays open for the next one.
net::awaitable<bool> Send(tcp::socket& socket, Response answer, bool head, unsigned version,
                          bool keepAlive) {
  FinishGuard finish{std::move(answer.on_finish)};
  const auto status = static_cast<unsigned>(answer.status);
  bool streamed = static_cast<bool>(answer.source);
  bool writeBody = !head && StatusHasBody(status);

  bhttp::response<bhttp::string_body> response;
  response.version(version);
  response.result(status);
  response.set(bhttp::field::date, HttpDate());
  for (const Header& h : answer.headers) {
    if (!IsFramingField(h.name)) response.insert(h.name, FieldValue(h.value));
  }
  // HTTP/1.0 has no chunked framing: the end of a streamed body is the end of the connection.
  if (writeBody && streamed && version == 10) keepAlive = false;
  response.keep_alive(keepAlive);
  if (StatusHasBody(status)) {
    if (!streamed && (!head || !answer.body.empty())) response.content_length(answer.body.size());
    if (streamed && writeBody && version != 10) response.chunked(true);
  }
  if (writeBody && !streamed) response.body() = std::move(answer.body);

  // Corked, the header and the pieces leave in full packets instead of one small packet each;
  // uncorking after the last piece sends the rest at once.
  if (writeBody && streamed) SetCork(socket, true);
  bhttp::response_serializer<bhttp::string_body> serializer{response};
  if (writeBody && !streamed) {
    auto [ec, n] = co_await bhttp::async_write(socket, serializer, kNoThrow);
    co_return !ec && keepAlive;
  }
  if (auto [ec, n] = co_await bhttp::async_write_header(socket, serializer, kNoThrow); ec) {
    co_return false;
  }
  if (!writeBody || !streamed) co_return keepAlive;

  std::string piece;
  while (answer.source(piece)) {
    if (piece.empty()) continue;
    beast::error_code ec;
    if (response.chunked()) {
      std::tie(ec, std::ignore) =
          co_await net::async_write(socket, bhttp::make_chunk(net::buffer(piece)), kNoThrow);
    } else {
      std::tie(ec, std::ignore) = co_await net::async_write(socket, net::buffer(piece), kNoThrow);
    }
    if (ec) co_return false;
    piece.clear();
  }
  if (response.chunked()) {
    auto [ec, n] = co_await net::async_write(socket, bhttp::make_chunk_last(), kNoThrow);
    if (ec) co_return false;
  }
  SetCork(socket, false);
  co_return keepAlive;
}

bool ClientWentAway(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// Reads the request line and the header fields, holding them to kHeaderLimit bytes in all.
// (Beast's own header limit restarts at every read, so it is no exact bound.)
net::awaitable<beast::error_code> ReadHeader(tcp::socket& socket, beast::flat_buffer& buffer,
                                             RequestReader& reader) {
  std::size_t taken = 0;
  for (;;) {
    while (buffer.size() > 0) {
      beast::error_code ec;
      std::size_t used = reader.put(buffer.data(), ec);
      buffer.consume(used);
      taken += used;
      if (reader.is_header_done()) {
        co_return taken > kHeaderLimit ? bhttp::error::header_limit : beast::error_code{};
      }
      if (ec == bhttp::error::need_more || (!ec && used == 0)) break;
      if (ec) co_return ec;
    }
    if (taken + buffer.size() > kHeaderLimit) co_return bhttp::error::header_limit;
    auto [ec, n] = co_await socket.async_read_some(
        buffer.prepare(beast::read_size(buffer, kBodyChunk)), kNoThrow);
    if (ec == net::error::eof) {
      co_return reader.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    }
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

net::awaitable<void> Session(tcp::socket socket, const Handler& handler) {
  beast::flat_buffer buffer(kHeaderLimit + 1);
  for (;;) {
    RequestReader reader;
    reader.header_limit(kHeaderLimit);
    reader.body_limit(boost::none);
    if (beast::error_code ec = co_await ReadHeader(socket, buffer, reader); ec) {
      if (ec == bhttp::error::header_limit) {
        co_await RefuseAndClose(socket, buffer, bhttp::status::request_header_fields_too_large);
      } else if (!ClientWentAway(ec)) {
        co_await RefuseAndClose(socket, buffer, bhttp::status::bad_request);
      }
      co_return;
    }
    Request& request = reader.request;
    if (!SplitPath(request) || reader.hosts > 1 || (reader.hosts == 0 && request.version >= 11)) {
      co_await RefuseAndClose(socket, buffer, bhttp::status::bad_request);
      co_return;
    }
    if (!reader.is_done()) {
      const std::string* expect = request.FirstHeader("Expect");
      if (request.version >= 11 && expect && beast::iequals(*expect, "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (auto [ec, n] = co_await net::async_write(socket, net::buffer(kContinue), kNoThrow);
            ec) {
          co_return;
        }
      }
      buffer.reserve(kBodyChunk);
      if (auto [ec, n] = co_await bhttp::async_read(socket, buffer, reader, kNoThrow); ec) {
        if (!ClientWentAway(ec))
          co_await RefuseAndClose(socket, buffer, bhttp::status::bad_request);
        co_return;
      }
    }
    bool keepAlive = co_await Send(socket, handler(request), reader.head,
                                   static_cast<unsigned>(request.version), reader.keep_alive());
    if (!keepAlive) {
      co_await CloseGracefully(socket, buffer);
      co_return;
    }
    if (buffer.size() == 0 && buffer.capacity() > kIdleBuffer) buffer.shrink_to_fit();
  }
}

net::awaitable<void> Accept(tcp::acceptor& acceptor, const Handler& handler) {
  // Running out of descriptors or memory is usually brief: wait and try again, as long as needed.
  constexpr std::chrono::milliseconds kFirstDelay{5};
  constexpr std::chrono::milliseconds kMaxDelay{1000};
  std::chrono::milliseconds delay = kFirstDelay;
  // Made before it is needed: when descriptors run out, nothing more should have to be set up.
  net::steady_timer timer(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      timer.expires_after(delay);
      co_await timer.async_wait(kNoThrow);
      delay = std::min(delay * 2, kMaxDelay);
      continue;
    }
    delay = kFirstDelay;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(acceptor.get_executor(), Session(std::move(socket), handler),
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
  Handler handler;  // outlives the io_context, whose pending sessions refer to it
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

Status Server::Start(std::string_view address, Handler handler, unsigned threads) {
  Result<std::uint16_t> port = ListenPort(address);
  if (!port) return std::unexpected(port.error());
  if (Status listening = Listen(state_->acceptor, *port); !listening) return listening;
  beast::error_code ec;
  state_->port = state_->acceptor.local_endpoint(ec).port();
  state_->handler = std::move(handler);
  net::co_spawn(state_->ioc, Accept(state_->acceptor, state_->handler),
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

void Server::Run() { state_->RunLoop(); }

void Server::Stop() {
  state_->ioc.stop();
  for (std::thread& t : state_->threads) {
    if (t.joinable()) t.join();
  }
  state_->threads.clear();
}

Status Serve(std::string_view address, Handler handler) {
  Server server;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (Status started = server.Start(address, std::move(handler), threads - 1); !started) {
    return started;
  }
  server.Run();
  return Fail("http: Server closed");
}

}  // namespace tallisk::http
