/*
 * Turns each path template into one anchored RE2 expression when its route is added, then matches
 * requests against those expressions in order. Serving first compares the path with its cleaned
 * form and answers a difference with a redirect, so handlers run only for clean paths. Otherwise
 * the first matching route wins, and a 404 answers when none does.
 */
#include "http/router.h"

#include <re2/re2.h>

#include <string>

#include "http/clean_path.h"
#include "http/target.h"

namespace tallisk::http {
namespace {

std::shared_ptr<const re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  return re->ok() ? re : nullptr;
}

// The anchored regular expression a template stands for, or null when the template is invalid.
std::shared_ptr<const re2::RE2> CompileTemplate(std::string_view tpl) {
  if (!tpl.starts_with('/')) return nullptr;
  std::string regex = "^";
  int variables = 0;
  std::size_t literal_start = 0;
  std::size_t open = 0;
  int depth = 0;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] == '{') {
      // Only the outermost brace opens a variable, so "/v1/{id:[0-9]{2}}" yields the pattern
      // "[0-9]{2}" and finally "^\/v1\/([0-9]{2})$".
      if (depth++ == 0) open = i;
    } else if (tpl[i] == '}') {
      if (--depth < 0) return nullptr;
      if (depth > 0) continue;
      std::string_view inner = tpl.substr(open + 1, i - open - 1);
      // The first colon ends the name; later ones, as in "(?:a|b)", stay in the pattern.
      std::size_t colon = inner.find(':');
      std::string_view name = inner.substr(0, colon);
      std::string_view pattern =
          colon == std::string_view::npos ? std::string_view("[^/]+") : inner.substr(colon + 1);
      if (name.empty() || pattern.empty()) return nullptr;
      // Compiled alone first, because the added parentheses could complete a broken pattern:
      // "a)|(?:b" would become the valid "(a)|(?:b)", still with one group.
      std::string alone = "^";
      alone.append(pattern) += '$';
      if (!Compile(alone)) return nullptr;
      regex += re2::RE2::QuoteMeta(tpl.substr(literal_start, open - literal_start));
      regex += '(';
      regex += pattern;
      regex += ')';
      ++variables;
      literal_start = i + 1;
    }
  }
  if (depth != 0) return nullptr;
  regex += re2::RE2::QuoteMeta(tpl.substr(literal_start));
  regex += '$';
  auto re = Compile(regex);
  // A capturing group inside a pattern would shift the variables; such templates are refused.
  if (!re || re->NumberOfCapturingGroups() != variables) return nullptr;
  return re;
}

// The cleaned path is decoded, so it is escaped again; the query is copied raw, and a bare
// trailing "?" survives through has_query.
Response MovedPermanently(std::string_view target, std::string_view clean_path) {
  std::optional<TargetParts> parts = SplitTarget(target);
  std::string location;
  if (parts) location = parts->origin;
  location += EscapePath(clean_path);
  if (parts && parts->has_query) {
    location += '?';
    location += parts->raw_query;
  }
  Response response;
  response.status = 301;
  response.headers.push_back({"Location", std::move(location)});
  return response;
}

Response NotFound() { return PlainText(404, "404 page not found\n"); }

}  // namespace

void Router::Handle(std::string_view path_template, Handler handler) {
  routes_.push_back({CompileTemplate(path_template), std::move(handler)});
}

HandlerOutcome Router::Serve(const Request& request) const {
  if (std::string clean = CleanPath(request.path); clean != request.path) {
    return MovedPermanently(request.target, clean);
  }
  for (const Route& route : routes_) {
    // Null marks an invalid template and must be tested before the dereference.
    if (route.pattern && re2::RE2::FullMatch(request.path, *route.pattern)) {
      return route.handler(request);
    }
  }
  return NotFound();
}

}  // namespace tallisk::http
