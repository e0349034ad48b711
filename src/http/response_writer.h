#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <string_view>

#include "http/connection_stream.h"
#include "http/message.h"
#include "http/server.h"

// Writing to a client: answers, refusals and the close. Every write must progress within
// `write_timeout`: a client that stops reading loses its connection instead of holding it.
namespace tallisk::http {

// The current time as the Date header writes it, recomputed once a second per thread.
std::string_view HttpDate();

// Writes `answer` to a request; whether the connection stays open for the next one. A HEAD
// answer is its head alone, with the length GET would send; a HEAD answer without a body claims
// no length, since it says nothing about what GET would send. The answer's on_finish runs once
// its body is released, however the write ends.
boost::asio::awaitable<bool> Send(ConnectionStream& stream, Response answer, bool head,
                                  unsigned version, bool keep_alive, const ServeOptions& options);

// Lets the peer finish before the descriptor goes, so data it still sends cannot turn the close
// into a reset that would destroy the answer it has not read yet; but only for a short while and
// a few bytes, so a peer that never closes cannot keep the connection.
boost::asio::awaitable<void> CloseGracefully(ConnectionStream& stream,
                                             boost::beast::flat_buffer& buffer,
                                             const ServeOptions& options);

// A short plain-text refusal (`status` and its reason), then the close.
boost::asio::awaitable<void> RefuseAndClose(ConnectionStream& stream,
                                            boost::beast::flat_buffer& buffer,
                                            boost::beast::http::status status,
                                            const ServeOptions& options);

}  // namespace tallisk::http
