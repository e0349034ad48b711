/*
 * Turns request header values into a choice of response encoding. An Accept value is cut at commas
 * and semicolons into media ranges, the ranges are sorted by quality, and each is tested in turn
 * until one fits; with no fit the answer is the text format. The gzip check is separate and shares
 * only the splitting and trimming helpers. No state outlives a call, and parsed ranges are views
 * into the header text, so that text must stay alive until the call returns.
 */
#include "metrics/negotiation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace tallisk::metrics {
namespace {

// Once the first search has found a character to keep, the second must find one too, so the length
// cannot underflow.
std::string_view Trim(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// Calls `f` with each piece of `s` between separators `sep`.
template <class F>
void Split(std::string_view s, char sep, F&& f) {
  while (true) {
    const std::size_t at = s.find(sep);
    // With no separator left, `at` is npos and substr takes the whole rest. The callback therefore
    // runs at least once, even for empty input, and "a,,b" gives "a", "" and "b".
    f(s.substr(0, at));
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

// A quality that does not read as a number counts 0; so does NaN, which would break the ordering.
double ParseQuality(std::string_view text) {
  // from_chars takes a minus but no plus, so one plus is dropped first. "+-1" is left whole so
  // that it fails instead of reading as -1.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  double q = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q);
  // The number must fill the whole text: "0.5x" stops early and counts 0, as does empty text.
  if (ec != std::errc() || end != text.data() + text.size() || std::isnan(q)) return 0;
  return q;
}

struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  double quality = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  // A repeated parameter takes its last value.
  const std::string_view* Param(std::string_view name) const {
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  }
};

std::vector<MediaRange> ParseAccept(std::string_view accept) {
  std::vector<MediaRange> ranges;
  Split(accept, ',', [&](std::string_view element) {
    element = Trim(element, " ");
    MediaRange range;
    bool first = true;
    bool valid = true;
    Split(element, ';', [&](std::string_view piece) {
      // Split cannot be stopped from inside, so the remaining pieces of a rejected element are
      // skipped here.
      if (!valid) return;
      if (first) {
        first = false;
        if (piece == "*") {
          range.type = range.subtype = "*";
        } else if (const std::size_t slash = piece.find('/');
                   slash != std::string_view::npos && piece.find('/', slash + 1) == piece.npos) {
          range.type = Trim(piece.substr(0, slash), " ");
          range.subtype = Trim(piece.substr(slash + 1), " ");
        } else {
          // A first piece without exactly one slash drops this element only; the other elements
          // still count.
          valid = false;
        }
        return;
      }
      const std::size_t eq = piece.find('=');
      // A parameter without "=" is ignored and does not invalidate its range.
      if (eq == std::string_view::npos) return;
      const std::string_view name = Trim(piece.substr(0, eq), " ");
      const std::string_view value = piece.substr(eq + 1);
      if (name == "q") {
        range.quality = ParseQuality(value);
      } else {
        range.params.emplace_back(name, Trim(value, " "));
      }
    });
    if (valid) ranges.push_back(std::move(range));
  });
  return ranges;
}

// `format` is written only on the paths that return true. Comparisons are exact, including case.
bool Qualifies(const MediaRange& r, Format& format) {
  if (r.type == "application" && r.subtype == "vnd.google.protobuf") {
    const std::string_view* proto = r.Param("proto");
    const std::string_view* encoding = r.Param("encoding");
    if (proto == nullptr || *proto != "io.prometheus.client.MetricFamily" || encoding == nullptr) {
      return false;
    }
    if (*encoding == "delimited") {
      format = Format::kProtoDelimited;
    } else if (*encoding == "text") {
      format = Format::kProtoText;
    } else if (*encoding == "compact-text") {
      format = Format::kProtoCompactText;
    } else {
      return false;
    }
    return true;
  }
  if (r.type == "text" && r.subtype == "plain") {
    const std::string_view* version = r.Param("version");
    // A missing or empty version passes; any other value than "0.0.4" rules the range out.
    if (version != nullptr && !version->empty() && *version != "0.0.4") return false;
    format = Format::kText;
    return true;
  }
  return false;
}

}  // namespace

std::string_view ContentType(Format format) {
  switch (format) {
    case Format::kProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=delimited";
    case Format::kProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=text";
    case Format::kProtoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
    case Format::kText:
      // kText leaves the switch and shares the return below, so the function has a result for
      // every value.
      break;
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

Format NegotiateFormat(std::string_view accept) {
  std::vector<MediaRange> ranges = ParseAccept(accept);
  // For "text/plain;q=0.5,
  // application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text" the
  // second range has the default quality 1, moves to the front and gives kProtoText.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const MediaRange& a, const MediaRange& b) { return a.quality > b.quality; });
  Format format = Format::kText;
  for (const MediaRange& r : ranges) {
    if (Qualifies(r, format)) return format;
  }
  return Format::kText;
}

bool AcceptsGzip(std::string_view accept_encoding) {
  bool accepted = false;
  Split(accept_encoding, ',', [&](std::string_view element) {
    // The name must end the element or be followed directly by ";", so "gzipped" does not match.
    element = Trim(element, " \t\n\v\f\r");
    if (element == "gzip" || element.starts_with("gzip;")) accepted = true;
  });
  return accepted;
}

}  // namespace tallisk::metrics
