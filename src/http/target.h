#pragma once

#include <optional>
#include <string>
#include <string_view>

// The request target of a request line, taken apart and put back together.
namespace tallisk::http {

struct TargetParts {
  std::string_view origin;     // "scheme://authority" of an absolute-form target, else empty
  std::string_view raw_path;   // still percent-encoded
  bool has_query = false;      // whether the target carries a '?'
  std::string_view raw_query;  // the text after the first '?'
};

// Splits an origin-form ("/p?q"), absolute-form ("http://h/p?q") or asterisk-form ("*") target;
// nullopt for any other form.
std::optional<TargetParts> SplitTarget(std::string_view target);

// Decodes %xx escapes; nullopt when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> DecodePath(std::string_view raw);

// Percent-encodes (upper-case hex) every byte a URL path cannot carry as it is.
std::string EscapePath(std::string_view path);

}  // namespace tallisk::http
