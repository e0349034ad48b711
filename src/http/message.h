#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What handlers see of an HTTP exchange. Handlers are pure functions from a Request to a
// Response; the server delivers the Response, so handlers are tested without sockets.
namespace tallisk::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;           // as sent: "GET", "HEAD", "POST", ...
  std::string target;           // the request target exactly as on the request line
  std::string path;             // the target's path, percent-decoded
  std::string raw_query;        // the text after the first '?', not decoded; empty if none
  int version = 11;             // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<Header> headers;  // in the order received
  std::string peer;             // the client's IP address as text (no port); empty if unknown

  // The value of the first header of that name (names compared without regard to case).
  const std::string* FirstHeader(std::string_view name) const;
};

// Produces a streamed body: appends the next piece to `out` and returns true, or returns false
// once the body is complete. The server asks for the next piece only after the previous one was
// written, so a body is never held whole and a stalled client holds up nothing else.
using BodySource = std::move_only_function<bool(std::string& out)>;

struct Response;

// Hands the response of deferred work back to the server: called at most once, from any thread.
// Dropped uncalled, the server ends the connection without an answer. (A class of its own: a
// function wrapper over Response could not be a member type of Response.)
class Reply {
 public:
  Reply() = default;
  template <class F>
  explicit Reply(F f);
  void operator()(Response&& response);
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Call(Response&& response) = 0;
  };
  template <class F>
  struct Model;
  std::unique_ptr<Base> impl_;
};
// Whether the client of a pending deferred response has gone away; callable from any thread
// until the Reply is used.
using ClientGone = std::function<bool()>;

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;   // the whole body, used when `source` is empty
  BodySource source;  // a streamed body; framed chunked on HTTP/1.1, by closing on HTTP/1.0
  // Called exactly once by the server when the response is complete or abandoned (the client
  // went away), also for HEAD requests, whose body is never produced.
  std::move_only_function<void()> on_finish;
  // Work too heavy for the threads that serve connections (gathering a scrape). When set, the
  // server calls it once, on the connection's thread, and sends what it hands to the Reply;
  // everything else in this response is ignored. The work runs wherever the callee puts it.
  std::move_only_function<void(Reply, ClientGone)> deferred;
};

template <class F>
struct Reply::Model final : Reply::Base {
  explicit Model(F f) : fn(std::move(f)) {}
  void Call(Response&& response) override { fn(std::move(response)); }
  F fn;
};

template <class F>
Reply::Reply(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}

inline void Reply::operator()(Response&& response) {
  std::unique_ptr<Base> impl = std::move(impl_);
  if (impl) impl->Call(std::move(response));
}

// `response`, or for a deferred response the one its work replies, waited for on the calling
// thread (the client never goes away). For callers without a server: tests, tools.
Response Resolve(Response response);

using Handler = std::function<Response(const Request&)>;

// A short plain-text answer, as the not-found and error answers are written: UTF-8 text that
// browsers must not sniff as anything else. `body` ends with its own line feed.
Response PlainText(int status, std::string body);

}  // namespace tallisk::http
