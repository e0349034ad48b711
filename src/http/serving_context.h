#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <memory>
#include <mutex>

#include "http/connection_budget.h"
#include "http/header_budget.h"
#include "http/message.h"
#include "http/server.h"

// What the connections of one server share, and the names the server's files use for Asio and
// Beast. Private to the server's own files.
namespace tallisk::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// Every asynchronous step hands back its error instead of throwing.
inline constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// The request line and header fields together may take this many bytes.
inline constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;
// Reads of a head or a body ask for about this much at a time, and a body never holds more
// in the buffer.
inline constexpr std::size_t kBodyChunk = std::size_t{16} << 10;
// A chunk-size line (with its extensions) or a trailer field may take this many bytes.
inline constexpr std::size_t kChunkLine = 4096;
// Header memory of one connection that the shared budget does not charge: its first read buffer
// and the parsed form of an ordinary request. Browsers and scrapers send a few hundred bytes.
inline constexpr std::size_t kHeaderAllowance = 2 * kBodyChunk;
// A connection's read buffer shrinks back when a large request leaves it bigger than this.
inline constexpr std::size_t kIdleBuffer = 4096;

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
        memory(options.connection_budget, options.peer_connections, options.eviction_grace,
               options.silent_grace) {}

  Handler handler;
  ServeOptions options;
  HeaderBudget budget;
  ConnectionBudget memory;
  std::atomic<std::size_t> connections{0};
  // Shared with every deferred reply, which may outlive the server.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

}  // namespace tallisk::http
