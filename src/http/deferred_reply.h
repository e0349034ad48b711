#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "http/connection_stream.h"
#include "http/message.h"
#include "http/serving_context.h"

// The bridge between deferred work and the connection that waits for its reply.
//
// The work runs wherever it puts itself (the scrape batcher's worker, the bcrypt pool) and may
// outlive the connection, the server and even the I/O context. What must hold, and what a change
// here must not break:
//  - a reply reaches the connection only through a post to the connection's strand, or directly
//    when it is made on the connection's own thread while the work is being handed out (a lone
//    scrape gathered in place): never from a foreign thread onto the connection's state;
//  - the connection drops its strand, its timer and its descriptor under the gate's mutex when it
//    stops waiting (reply came, or the frame is destroyed with the context), so a late reply or a
//    late ClientGone touches none of them and keeps no executor alive past its context;
//  - Stop closes the gate: from then on no reply is posted and no descriptor is polled;
//  - ClientGone polls the descriptor without reading, and only while the connection waits;
//  - a Reply dropped uncalled ends the connection without an answer (nullopt here).
namespace tallisk::http {

// Runs deferred work and waits for its reply without holding the thread; nullopt when the work
// dropped its Reply.
boost::asio::awaitable<std::optional<Response>> AwaitDeferred(ConnectionStream& stream,
                                                              Deferred deferred, Context& context);

}  // namespace tallisk::http
