#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>

#include "http/connection_stream.h"
#include "http/header_budget.h"
#include "http/request_reader.h"
#include "http/server.h"

// Reading a request under the server's bounds: its head within the request deadline and what
// the shared header budget grants, then its body (thrown away) through a buffer of at most
// 16 KiB, with chunk-size lines and trailer fields of at most 4 KiB.
namespace tallisk::http {

// Reads the request line and the header fields, holding them to kHeaderLimit bytes in all and
// to what the shared budget grants through `lease`, which goes on holding what the request
// keeps. The request's deadline runs from now, or for a later request on the connection from
// its first byte, until then the idle one; it keeps running for the body.
// (Beast's own header limit restarts at every read, so it is no exact bound.)
boost::asio::awaitable<boost::beast::error_code> ReadHeader(ConnectionStream& stream,
                                                            boost::beast::flat_buffer& buffer,
                                                            RequestReader& reader,
                                                            HeaderBudget::Lease& lease, bool first,
                                                            const ServeOptions& options);

// What became of a request's body.
enum class SkippedBody { kRead, kTooLarge, kFailed, kGone };

// Reads and throws away the rest of the request's body, at most `limit` bytes of it.
boost::asio::awaitable<SkippedBody> SkipBody(ConnectionStream& stream,
                                             boost::beast::flat_buffer& buffer,
                                             RequestReader& reader, HeaderBudget::Lease& lease,
                                             std::size_t limit);

// Whether a read's error means the client closed or broke the connection rather than sent
// something wrong.
bool ClientWentAway(const boost::beast::error_code& ec);

}  // namespace tallisk::http
