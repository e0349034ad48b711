/*
 * Looks up header values, builds plain-text answers and delivers a handler's outcome, at once or
 * deferred. Resolve takes the same path through Settle as any other caller: it passes a Replier as
 * the reply, then blocks on a future that the Replier fulfils when called or when destroyed.
 */
#include "http/message.h"

#include <algorithm>
#include <cassert>
#include <future>
#include <memory>
#include <utility>

#include "util/ascii.h"

namespace tallisk::http {

const std::string* FirstHeader(const std::vector<Header>& headers, std::string_view name) {
  auto lower = [](char c) { return util::AsciiLower(c); };
  for (const Header& h : headers) {
    if (std::ranges::equal(h.name, name, {}, lower, lower)) return &h.value;
  }
  return nullptr;
}

SharedBody::SharedBody(std::shared_ptr<const Pieces> pieces) : pieces_(std::move(pieces)) {
  if (!pieces_) return;
  // The total is computed once, since the list and its strings are const: pieces of 3 and 5 bytes
  // give a Size() of 8.
  for (const Piece& piece : *pieces_) {
    assert(piece != nullptr);
    size_ += piece->size();
  }
}

const SharedBody::Pieces& SharedBody::Parts() const {
  static const Pieces kNone;
  return pieces_ ? *pieces_ : kNone;
}

Response PlainText(int status, std::string body) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body = std::move(body);
  return response;
}

void Settle(HandlerOutcome answer, Reply reply, ClientGone gone) {
  if (Response* now = std::get_if<Response>(&answer)) {
    reply(std::move(*now));
    return;
  }
  std::get<Deferred>(answer).work(std::move(reply), std::move(gone));
}

namespace {

// What a caller gets from deferred work that dropped its Reply.
Response ErrorReply() {
  Response r;
  r.status = 500;
  return r;
}

// Fulfils the promise with the reply, or with ErrorReply when dropped uncalled.
class Replier {
 public:
  explicit Replier(std::shared_ptr<std::promise<Response>> promise)
      : promise_(std::move(promise)) {}
  // Moving empties the source's promise_, so the destructor of a moved-from Replier answers
  // nothing.
  Replier(Replier&&) = default;
  Replier& operator=(Replier&&) = default;
  ~Replier() {
    if (promise_) promise_->set_value(ErrorReply());
  }
  void operator()(Response&& r) {
    if (!promise_) return;
    promise_->set_value(std::move(r));
    // Without this reset the destructor would set the promise a second time and throw, which ends
    // the process.
    promise_.reset();
  }

 private:
  std::shared_ptr<std::promise<Response>> promise_;
};

}  // namespace

Response Resolve(HandlerOutcome answer) {
  if (Response* now = std::get_if<Response>(&answer)) return std::move(*now);
  auto promise = std::make_shared<std::promise<Response>>();
  std::future<Response> result = promise->get_future();
  Settle(std::move(answer), Replier(std::move(promise)), [] { return false; });
  // Blocks until the work calls or destroys its Reply.
  return result.get();
}

}  // namespace tallisk::http
