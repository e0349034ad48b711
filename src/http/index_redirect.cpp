#include "http/index_redirect.h"

#include <string>

#include "http/clean_path.h"
#include "util/url_scheme.h"

namespace tallisk::http {
namespace {

bool HasSchemeOrHost(std::string_view url) {
  if (util::SchemeLength(url) > 0) return true;
  // "//host/...": a network-path reference names a host unless the authority is empty.
  return url.starts_with("//") && url.size() > 2 && url[2] != '/' && url[2] != '?' && url[2] != '#';
}

// Resolves a relative target against the directory of "/", the only path this handler serves,
// and cleans the path part, keeping a trailing '/' and whatever follows the first '?'.
std::string Normalise(std::string_view target) {
  std::string url = target.starts_with('/') ? "" : "/";
  url.append(target);
  std::size_t q = url.find('?');
  std::string query = q == std::string::npos ? std::string() : url.substr(q);
  return CleanPath(std::string_view(url).substr(0, q)) + query;
}

std::string HexEscapeNonAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Response indexRedirectHandler(const Request& request, std::string_view metrics_path) {
  std::string target =
      HasSchemeOrHost(metrics_path) ? std::string(metrics_path) : Normalise(metrics_path);
  Response response;
  response.status = 308;
  response.headers.push_back({"Location", HexEscapeNonAscii(target)});
  if (request.method == "GET" || request.method == "HEAD") {
    response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  }
  if (request.method == "GET") {
    response.body = "<a href=\"" + HtmlEscape(target) + "\">Permanent Redirect</a>.\n\n";
  }
  return response;
}

}  // namespace tallisk::http
