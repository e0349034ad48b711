#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace re2 {
class RE2;
}

namespace tallisk::http {

// Dispatches requests to handlers by path template. Unclean paths are redirected with 301 to
// their clean form; paths no template matches get the standard 404 answer. Routes are added
// before serving starts and never change afterwards, so Serve needs no lock.
class Router {
 public:
  // Adds a route, tried after every route added before it. A template is "/" followed by
  // literal text and brace pairs: "{name}" matches one or more characters other than '/',
  // "{name:pattern}" matches the RE2 pattern (braces inside it nest; only non-capturing
  // groups). The whole template must match the whole decoded path. An invalid template is kept
  // but never matches.
  void Handle(std::string_view path_template, Handler handler);

  HandlerOutcome Serve(const Request& request) const;

 private:
  struct Route {
    std::shared_ptr<const re2::RE2> pattern;  // null when the template is invalid
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace tallisk::http
