#include "http/message.h"

#include <algorithm>
#include <future>
#include <memory>

namespace tallisk::http {

const std::string* Request::FirstHeader(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.name.size() == name.size() &&
        std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
          auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
          return lower(a) == lower(b);
        })) {
      return &h.value;
    }
  }
  return nullptr;
}

namespace {

// What a caller gets from deferred work that dropped its Reply.
Response ErrorReply() {
  Response r;
  r.status = 500;
  return r;
}

}  // namespace

Response Resolve(Response response) {
  if (!response.deferred) return response;
  auto deferred = std::move(response.deferred);
  auto promise = std::make_shared<std::promise<Response>>();
  std::future<Response> result = promise->get_future();
  struct Replier {
    std::shared_ptr<std::promise<Response>> promise;
    void operator()(Response&& r) {
      promise->set_value(std::move(r));
      promise.reset();
    }
    Replier(std::shared_ptr<std::promise<Response>> p) : promise(std::move(p)) {}
    Replier(Replier&&) = default;
    ~Replier() {
      if (promise) promise->set_value(ErrorReply());
    }
  };
  deferred(Reply(Replier{promise}), [] { return false; });
  return result.get();
}

}  // namespace tallisk::http
