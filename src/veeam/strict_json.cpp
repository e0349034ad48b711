#include "veeam/strict_json.h"

#include <string>
#include <string_view>

#include "util/ascii.h"
#include "veeam/rfc3339.h"

namespace tallisk::veeam::detail {
namespace {

// Bounds the recursion over values the records do not name, well below the parser's own limit.
constexpr int kMaxDepth = 256;

constexpr std::string_view kWhiteSpace = " \t\n\r";

}  // namespace

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

bool Fail(Context& c, std::string message) {
  c.message = std::move(message);
  return false;
}

bool Fail(Context& c, error_code code) {
  c.code = code;
  return Fail(c, code == simdjson::EMPTY ? "unexpected end of JSON input"
                                         : std::string(simdjson::error_message(code)));
}

std::string_view KindName(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "boolean";
    case od::json_type::null:
      return "null";
  }
  return "unknown value";
}

// A getter's failure: a value of another kind is named, any other fault keeps the parser's code.
bool KindFail(Context& c, od::value& v, std::string_view expected, error_code e) {
  od::json_type type;
  if (e != simdjson::INCORRECT_TYPE || v.type().get(type) != simdjson::SUCCESS) return Fail(c, e);
  return Fail(c, "expected " + std::string(expected) + ", found " + std::string(KindName(type)));
}

std::string_view TrimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// The JSON number grammar, with no limit on magnitude or precision.
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > first;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether `key` differs from the ASCII `name` only in letter case. The Kelvin sign and the long
// s are the only non-ASCII letters whose case mapping reaches an ASCII letter.
bool EqualFold(std::string_view name, std::string_view key) {
  std::size_t j = 0;
  for (const char n : name) {
    const char lower = util::AsciiLower(n);
    if (j < key.size() && util::AsciiLower(key[j]) == lower) {
      ++j;
    } else if (lower == 'k' && key.substr(j, 3) == "\u212A") {
      j += 3;
    } else if (lower == 's' && key.substr(j, 2) == "\u017F") {
      j += 2;
    } else {
      return false;
    }
  }
  return j == key.size();
}

// Checks a value that no record member takes, consuming it whole: On-Demand would otherwise skip
// it by counting brackets without checking what lies between them.
bool Validate(Context& c, od::value& v) {
  od::json_type type;
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  switch (type) {
    case od::json_type::object: {
      if (++c.depth > kMaxDepth) return Fail(c, "values nested too deeply");
      od::object object;
      if (const error_code e = v.get_object().get(object)) return Fail(c, e);
      for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (const error_code e = std::move(entry).get(field)) return Fail(c, e);
        if (const error_code e = field.unescaped_key().get(key)) return Fail(c, e);
        if (!Validate(c, field.value())) return false;
      }
      --c.depth;
      return true;
    }
    case od::json_type::array: {
      if (++c.depth > kMaxDepth) return Fail(c, "values nested too deeply");
      od::array array;
      if (const error_code e = v.get_array().get(array)) return Fail(c, e);
      for (auto entry : array) {
        od::value element;
        // NOLINTNEXTLINE(performance-move-const-arg): simdjson's get() takes only an rvalue
        if (const error_code e = std::move(entry).get(element)) return Fail(c, e);
        if (!Validate(c, element)) return false;
      }
      --c.depth;
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      if (const error_code e = v.get_string().get(text)) return Fail(c, e);
      return true;
    }
    case od::json_type::number:
      return IsJsonNumber(TrimRight(v.raw_json_token())) || Fail(c, simdjson::NUMBER_ERROR);
    case od::json_type::boolean: {
      bool value;
      if (const error_code e = v.get_bool().get(value)) return Fail(c, e);
      return true;
    }
    case od::json_type::null: {
      bool is_null = false;
      const error_code e = v.is_null().get(is_null);
      return (e == simdjson::SUCCESS && is_null) || Fail(c, e ? e : simdjson::N_ATOM_ERROR);
    }
  }
  return Fail(c, simdjson::TAPE_ERROR);
}

bool Decode(Context& c, od::value& v, std::string& out) {
  std::string_view text;
  if (const error_code e = v.get_string().get(text)) return KindFail(c, v, "text", e);
  out.assign(text);
  return true;
}

bool Decode(Context& c, od::value& v, std::int64_t& out) {
  const error_code e = v.get_int64().get(out);
  if (e == simdjson::SUCCESS) return true;
  od::json_type type;
  if (v.type().get(type) != simdjson::SUCCESS || type != od::json_type::number) {
    return KindFail(c, v, "integer", e);
  }
  const std::string_view token = TrimRight(v.raw_json_token());
  if (!IsJsonNumber(token)) return Fail(c, simdjson::NUMBER_ERROR);
  if (token.find_first_of(".eE") != std::string_view::npos) {
    return Fail(c, "expected integer, found number with fraction or exponent");
  }
  return Fail(c, "integer beyond the signed 64-bit range");
}

bool Decode(Context& c, od::value& v, double& out) {
  const error_code e = v.get_double().get(out);
  if (e == simdjson::NUMBER_ERROR && IsJsonNumber(TrimRight(v.raw_json_token()))) {
    return Fail(c, "number beyond the range of a double");
  }
  return e == simdjson::SUCCESS || KindFail(c, v, "number", e);
}

bool Decode(Context& c, od::value& v, bool& out) {
  const error_code e = v.get_bool().get(out);
  return e == simdjson::SUCCESS || KindFail(c, v, "boolean", e);
}

bool Decode(Context& c, od::value& v, Time& out) {
  std::string_view text;
  if (const error_code e = v.get_string().get(text)) return KindFail(c, v, "RFC 3339 time", e);
  const std::optional<Time> time = ParseRFC3339(text);
  if (!time) return Fail(c, "text is not an RFC 3339 time");
  out = *time;
  return true;
}

bool Decode(Context& c, od::value& v, RawJSON& out) {
  const std::string_view token = v.raw_json_token();
  od::json_type type;
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  if (!Validate(c, v)) return false;
  if (type == od::json_type::object || type == od::json_type::array) {
    // Validating consumed the value; the parser now stands on the token after it.
    const char* end = nullptr;
    if (const error_code e = c.doc->current_location().get(end)) return Fail(c, e);
    out.Text.assign(TrimRight(std::string_view(token.data(), end - token.data())));
  } else {
    out.Text.assign(TrimRight(token));
  }
  return true;
}

std::size_t FirstValueLength(std::string_view text) {
  std::size_t i = text.find_first_not_of(kWhiteSpace);
  if (i == std::string_view::npos) return text.size();
  const char first = text[i];
  if (first != '{' && first != '[' && first != '"') {
    const std::size_t end = text.find_first_of(" \t\n\r,:[]{}\"", i);
    return end == std::string_view::npos ? text.size() : end;
  }
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace tallisk::veeam::detail
