#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/message.h"
#include "util/error.h"

// The HTTP/1.0 and 1.1 server: persistent connections, pipelined requests answered in order,
// optionally over TLS on the same port. Connections are coroutines on a small thread pool, so a
// stalled client holds up nothing but its own connection. The server's own failures (a failed
// accept, a broken connection) are handled in place and never logged.
//
// What one client can take is bounded: a request, head and body, must arrive within
// `request_timeout` (from accept for a connection's first request, the TLS handshake included;
// from its first byte for later ones); a kept-alive connection waits at most `idle_timeout` for
// its next request; all connections together may hold at most `header_budget` bytes of
// unfinished headers; a connection being closed waits for its peer at most `close_linger`; and no
// connection is accepted while only `descriptor_reserve` descriptors are left for the rest of
// the process. Writing an answer must progress: a write that moves nothing for `write_timeout`
// ends the connection.
//
// No route takes a body. The handler sees a request as soon as its head has arrived, before any
// body is read, and no `100 Continue` is ever sent: a refusal (status 400 and up) or a deferred
// answer (whose credentials may still be under check) to a request whose body has not arrived is
// sent once it is ready and the connection closed with the body unread; otherwise a body up to
// `body_limit` bytes is read through a 16 KiB buffer and thrown away, and a larger one (declared
// or chunked) is answered 413 and the connection closed. A `Transfer-Encoding` other than a
// single `chunked`, a chunk-size line or trailer field over 4 KiB: 400 and the close.
//
// Connections are bounded by memory rather than descriptors: each is charged what it holds while
// idle (`silent_connection_bytes` until its client's first byte, nothing being set up before it,
// then `plain_connection_bytes` or `tls_connection_bytes`), one client (an IPv4 address, an IPv6
// /64) holds at most `peer_connections`, and to admit one past `connection_budget` idle
// connections of the client holding the most are closed, newest first, none that authenticated,
// none of a client holding fewer than the newcomer's would, and none younger than
// `eviction_grace` that has had no request yet, or than `silent_grace` for one that has sent
// nothing (ConnectionBudget).
namespace tallisk::http {

struct ServeOptions {
  // The TLS context for a connection, asked once per accepted connection (so a replaced
  // certificate takes effect for new connections), from any I/O thread, possibly concurrently.
  // Empty, or returning null: plain HTTP.
  std::function<std::shared_ptr<boost::asio::ssl::context>()> tls;
  // Asked before each request on a TLS connection, the first included, with that connection's SSL
  // handle; false closes the connection without an answer (a reloaded policy no longer admits its
  // client certificate). Empty: every connection is admitted. Called on I/O threads, possibly
  // concurrently.
  std::function<bool(SSL* ssl)> tls_peer_allowed;
  // Time for a request, head and body, to arrive; the TLS handshake counts against the first.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // How long one write of an answer may go without the client taking any of it.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  // The largest request body read (and thrown away) instead of answering 413.
  std::size_t body_limit = std::size_t{64} << 10;
  // How long, and for how many bytes, a closing connection waits for the peer to finish.
  std::chrono::milliseconds close_linger{std::chrono::seconds(1)};
  std::size_t close_drain_bytes = std::size_t{256} << 10;
  // Bytes that unfinished request headers may hold across all connections, read and parsed,
  // beyond the 32 KiB each connection may hold for an ordinary request; a request that would
  // need more is answered 431 and its connection closed.
  std::size_t header_budget = std::size_t{32} << 20;
  // Memory all connections may hold together, and what one is charged: what a connection
  // waiting for its next request holds (buffers, coroutine frames, and for TLS the session and
  // the stream's record buffers; OpenSSL's own are released while idle).
  // The charges are the resident memory measured per idle connection under a connect flood
  // (bench/attacks), with some spare.
  std::size_t connection_budget = std::size_t{48} << 20;
  std::size_t silent_connection_bytes = std::size_t{8} << 10;
  std::size_t plain_connection_bytes = std::size_t{12} << 10;
  std::size_t tls_connection_bytes = std::size_t{112} << 10;
  // Connections one client may hold, and how long a new one is safe from being closed for others.
  std::size_t peer_connections = 64;
  std::chrono::milliseconds eviction_grace{std::chrono::seconds(1)};
  // How long a connection whose client has sent nothing yet is safe: clearly longer than a
  // client that is about to speak waits (a TLS client speaks at once; a plain one within a round
  // trip), short enough that bare connects cannot fill the budget with safe connections.
  std::chrono::milliseconds silent_grace{std::chrono::milliseconds(300)};
  // Descriptors kept free for the rest of the process (the console client, /proc readers).
  std::size_t descriptor_reserve = 128;
};

// The TCP port of a listen address ":port": a number up to 65535 or a service name the system
// knows ("http"); an empty port is 0, any free port.
Result<std::uint16_t> ListenPort(std::string_view address);

// One listening server. Start binds and serves on threads of its own; Stop (or the destructor)
// ends it, abandoning the connections and responses in progress.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on every local address (one dual-stack socket where the system has IPv6) and serves
  // `handler` on `threads` pool threads. Errors name the address: "listen tcp :80: bind: ...".
  Status Start(std::string_view address, Handler handler, unsigned threads,
               ServeOptions options = {});
  // The bound port, also when Start was given port 0.
  std::uint16_t Port() const;
  // Serves on the calling thread too, until Stop.
  void Run();
  void Stop();

  // Unfinished header bytes held across all connections at this moment.
  std::size_t HeaderBytesInUse() const;
  // Bytes charged to open connections against the connection budget at this moment.
  std::size_t ConnectionBytesInUse() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Listens on `address` and serves `handler` on the calling thread and one more thread per further
// CPU the process may run on; returns only when listening fails.
Status Serve(std::string_view address, Handler handler, ServeOptions options = {});

}  // namespace tallisk::http
