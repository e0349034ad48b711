#include "http/session.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "http/deferred_reply.h"
#include "http/refusals.h"
#include "http/request_reader.h"
#include "http/request_reading.h"
#include "http/response_writer.h"
#include "http/target.h"

namespace tallisk::http {
namespace {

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

// Calls the response's on_finish for an answer that will never be sent.
void Abandon(Response& answer) {
  if (auto finish = std::move(answer.on_finish)) finish();
}

net::awaitable<void> Refuse(ConnectionStream& stream, beast::flat_buffer& buffer,
                            bhttp::status status, RefusalReason reason,
                            const ServeOptions& options) {
  CountRefusal(reason);
  co_await RefuseAndClose(stream, buffer, status, options);
}

}  // namespace

net::awaitable<void> Session(ConnectionStream& stream, Context& context,
                             ConnectionBudget::Slot& slot, const std::string& peer) {
  const ServeOptions& options = context.options;
  beast::flat_buffer buffer(kHeaderLimit + 1);
  for (bool first = true;; first = false) {
    slot.Idle();
    std::optional<RequestReader> reader(std::in_place);
    reader->header_limit(kHeaderLimit);
    reader->body_limit(boost::none);
    // Charged with what the request holds until it is let go: its head, parsed, and the buffer.
    std::optional<HeaderBudget::Lease> lease(std::in_place, context.budget);
    if (beast::error_code ec = co_await ReadHeader(stream, buffer, *reader, *lease, first, options);
        ec) {
      reader.reset();
      lease.reset();
      if (ec == bhttp::error::header_limit) {
        co_await Refuse(stream, buffer, bhttp::status::request_header_fields_too_large,
                        RefusalReason::k431, options);
      } else if (!ClientWentAway(ec)) {
        co_await Refuse(stream, buffer, bhttp::status::bad_request, RefusalReason::kBadFraming,
                        options);
      }
      co_return;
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
      lease.reset();
      co_await Refuse(stream, buffer, bhttp::status::bad_request, RefusalReason::kBadFraming,
                      options);
      co_return;
    }
    request.peer = peer;
    const bool head = reader->head;
    const auto version = static_cast<unsigned>(request.version);
    bool keep_alive = reader->keep_alive();
    // The handler judges the head alone: a refusal (a missing credential) goes out before any
    // body is read, so a client cannot make the server wait for or hold a body it would refuse.
    HandlerOutcome answer = context.handler(request);
    if (!reader->is_done()) {
      Response* now = std::get_if<Response>(&answer);
      if (now == nullptr || now->status >= 400) {
        // Refused, or deferred: the answer goes out with the body unread, then the close.
        keep_alive = false;
      } else {
        SkippedBody body = co_await SkipBody(stream, buffer, *reader, *lease, options.body_limit);
        if (body != SkippedBody::kRead) {
          Abandon(*now);
          reader.reset();
          lease.reset();
          if (body == SkippedBody::kTooLarge) {
            co_await Refuse(stream, buffer, bhttp::status::payload_too_large, RefusalReason::k413,
                            options);
          } else if (body == SkippedBody::kFailed) {
            co_await Refuse(stream, buffer, bhttp::status::bad_request, RefusalReason::kBadFraming,
                            options);
          }
          co_return;
        }
      }
    }
    stream.Lowest().expires_never();
    // Nothing of the request is needed any more: a slow reader of a large answer holds only
    // the answer.
    reader.reset();
    lease.reset();
    if (buffer.size() == 0 || buffer.capacity() > kIdleBuffer) buffer.shrink_to_fit();
    if (Deferred* later = std::get_if<Deferred>(&answer)) {
      std::optional<Response> replied = co_await AwaitDeferred(stream, std::move(*later), context);
      if (!replied) co_return;
      answer = std::move(*replied);
    }
    Response& response = std::get<Response>(answer);
    if (response.authenticated) slot.Trust();
    // A connection whose answer is on its way may be closed for another like an idle one: a
    // client that never reads its answers must not keep its connection out of reach until the
    // write deadline.
    slot.Idle();
    if (!co_await Send(stream, std::move(response), head, version, keep_alive, options) ||
        !keep_alive) {
      co_await CloseGracefully(stream, buffer, options);
      co_return;
    }
  }
}

}  // namespace tallisk::http
