#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What handlers see of an HTTP exchange. Handlers are pure functions from a Request to an
// HandlerOutcome; the server delivers it, so handlers are tested without sockets.
namespace tallisk::http {

struct Header {
  std::string name;
  std::string value;
};

// The value of the first of `headers` named `name` (names compared without regard to case), or
// null when there is none.
const std::string* FirstHeader(const std::vector<Header>& headers, std::string_view name);

struct Request {
  std::string method;           // as sent: "GET", "HEAD", "POST", ...
  std::string target;           // the request target exactly as on the request line
  std::string path;             // the target's path, percent-decoded
  std::string raw_query;        // the text after the first '?', not decoded; empty if none
  int version = 11;             // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<Header> headers;  // in the order received
  std::string peer;             // the client's IP address as text (no port); empty if unknown

  const std::string* FirstHeader(std::string_view name) const {
    return http::FirstHeader(headers, name);
  }
};

// A body made of immutable pieces that other responses share (every scrape of one gathering).
// The server writes the pieces where they lie, in order, and holds them until the write is done
// or abandoned; nothing is copied, not even the list.
class SharedBody {
 public:
  using Piece = std::shared_ptr<const std::string>;
  using Pieces = std::vector<Piece>;

  SharedBody() = default;
  explicit SharedBody(std::shared_ptr<const Pieces> pieces);  // none null

  const Pieces& Parts() const;
  std::size_t Size() const { return size_; }

 private:
  std::shared_ptr<const Pieces> pieces_;
  std::size_t size_ = 0;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  // The whole body as one text, or as shared pieces; either way sent with its Content-Length.
  std::variant<std::string, SharedBody> body;
  // Called exactly once by the server when the response is complete or abandoned (the client
  // went away), also for HEAD requests, whose body is never sent.
  std::move_only_function<void()> on_finish;
  // The request passed authentication: its connection is among the last to be closed for others.
  bool authenticated = false;
};

// Hands the response of deferred work back to the server: called at most once, from any thread.
// Dropped uncalled, the server ends the connection without an answer.
using Reply = std::move_only_function<void(Response&&)>;
// Whether the client of a pending deferred response has gone away; callable from any thread
// until the Reply is used.
using ClientGone = std::function<bool()>;

// Work too heavy for the threads that serve connections (gathering a scrape). The server calls
// it once, on the connection's thread, and sends what it hands to the Reply. The work runs
// wherever the callee puts it.
struct Deferred {
  std::move_only_function<void(Reply, ClientGone)> work;
};

// What a handler answers: a response at once, or work that replies with one later.
using HandlerOutcome = std::variant<Response, Deferred>;

using Handler = std::function<HandlerOutcome(const Request&)>;

// Hands `answer` to `reply`: a response at once, deferred work by running it with `reply` and
// `gone`.
void Settle(HandlerOutcome answer, Reply reply, ClientGone gone);

// `answer`, or for deferred work the response it replies, waited for on the calling thread (the
// client never goes away); status 500 when the work drops its Reply. For callers without a
// server: tests, tools.
Response Resolve(HandlerOutcome answer);

// A short plain-text answer, as the not-found and error answers are written: UTF-8 text that
// browsers must not sniff as anything else. `body` ends with its own line feed.
Response PlainText(int status, std::string body);

}  // namespace tallisk::http
