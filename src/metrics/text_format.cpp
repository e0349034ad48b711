#include "metrics/text_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tallisk::metrics {
namespace {

constexpr std::size_t kMaxValueChars = 32;  // "-1.7976931348623157e+308" and the like

// The bytes that are escaped: backslash, line feed and, for label values, the double quote.
template <bool kQuote>
constexpr auto kSpecial = [] {
  std::array<bool, 256> special{};
  special['\\'] = special['\n'] = true;
  special['"'] = kQuote;
  return special;
}();

// As AppendEscaped, into a buffer with room for twice the text.
template <bool kQuote>
char* WriteEscaped(std::string_view text, char* at) {
  std::size_t i = 0;
  while (i < text.size() && !kSpecial<kQuote>[static_cast<unsigned char>(text[i])]) ++i;
  std::memcpy(at, text.data(), i);
  at += i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (kSpecial<kQuote>[static_cast<unsigned char>(c)]) {
      *at++ = '\\';
      *at++ = c == '\n' ? 'n' : c;
    } else {
      *at++ = c;
    }
  }
  return at;
}

char* Write(std::string_view text, char* at) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Appends `text` with backslash, line feed and, for label values, the double quote escaped.
template <bool kQuote>
void AppendEscaped(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + 2 * text.size(), [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(WriteEscaped<kQuote>(text, buf + start) - buf);
  });
}

// A sample value as AppendValue writes it, into a buffer of at least kMaxValueChars.
char* WriteValue(double value, char* at) {
  auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  if (std::isnan(value)) {
    put("NaN");
    return at;
  }
  if (std::isinf(value)) {
    put(value > 0 ? "+Inf" : "-Inf");
    return at;
  }
  // Whole numbers below a million are written as integers, which is also their shortest form.
  if (value == std::trunc(value) && std::fabs(value) < 1e6) {
    return std::to_chars(at, at + kMaxValueChars, static_cast<std::int64_t>(value)).ptr;
  }
  // Shortest round-trip digits, as "d.ddde±XX".
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, end);
  const std::size_t e = sci.find('e');
  int exponent = 0;
  const char* digits_at = buf + e + 1 + (buf[e + 1] == '+' ? 1 : 0);  // from_chars takes no '+'
  std::from_chars(digits_at, end, exponent);
  if (exponent < -4 || exponent >= 6) {
    put(sci);
    return at;
  }
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    put("-");
    mantissa.remove_prefix(1);
  }
  char digits[24];
  std::size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (exponent < 0) {
    put("0.");
    const auto zeros = static_cast<std::size_t>(-exponent - 1);
    std::memset(at, '0', zeros);
    at += zeros;
    put({digits, n});
    return at;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (n <= whole) {
    put({digits, n});
    std::memset(at, '0', whole - n);
    at += whole - n;
  } else {
    put({digits, whole});
    put(".");
    put({digits + whole, n - whole});
  }
  return at;
}

// The lines of one histogram sample: a bucket per bound and the +Inf bucket, each with `le` after
// the sample's own labels as Prometheus' clients place it, then the sum and the count.
void AppendHistogram(const Gathered& g, const Family& f, const Sample& s, std::string& out) {
  const FamilyInfo& info = *f.info;
  std::string labels;
  for (std::size_t j = 0; j < info.label_names.size(); ++j) {
    labels += info.label_names[j];
    labels += "=\"";
    AppendEscaped<true>(LabelValue(g, f, s, j), labels);
    labels += "\",";
  }
  const HistogramValue h = HistogramOf(g, f, s);
  auto bucket = [&](double bound, std::uint64_t count) {
    out += info.name;
    out += "_bucket{";
    out += labels;
    out += "le=\"";
    AppendValue(bound, out);
    out += "\"} ";
    AppendValue(static_cast<double>(count), out);
    out += '\n';
  };
  for (std::size_t i = 0; i < h.upper_bounds.size(); ++i) {
    bucket(h.upper_bounds[i], h.cumulative_counts[i]);
  }
  bucket(INFINITY, h.count);
  if (!labels.empty()) labels.back() = '}';
  auto line = [&](std::string_view suffix, double value) {
    out += info.name;
    out += suffix;
    if (!labels.empty()) {
      out += '{';
      out += labels;
    }
    out += ' ';
    AppendValue(value, out);
    out += '\n';
  };
  line("_sum", h.sum);
  line("_count", static_cast<double>(h.count));
}

}  // namespace

std::string_view TypeName(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return "counter";
    case ValueType::kGauge:
      return "gauge";
    case ValueType::kHistogram:
      return "histogram";
    case ValueType::kUntyped:
      break;
  }
  return "untyped";
}

void AppendValue(double value, std::string& out) {
  char buf[kMaxValueChars];
  out.append(buf, WriteValue(value, buf));
}

void AppendSeries(const Gathered& g, const Family& f, const Sample& s, std::string& out) {
  const FamilyInfo& info = *f.info;
  out += info.name;
  if (info.label_names.empty()) return;
  out += '{';
  for (std::size_t j = 0; j < info.label_names.size(); ++j) {
    if (j != 0) out += ',';
    out += info.label_names[j];
    out += "=\"";
    AppendEscaped<true>(LabelValue(g, f, s, j), out);
    out += '"';
  }
  out += '}';
}

void AppendTextFamily(const Gathered& g, const Family& f, std::string& out) {
  const FamilyInfo& info = *f.info;
  if (f.part != Part::kRest) {
    out += "# HELP ";
    out += info.name;
    out += ' ';
    AppendEscaped<false>(info.help, out);
    out += "\n# TYPE ";
    out += info.name;
    out += ' ';
    out += TypeName(f.type);
    out += '\n';
  }
  if (f.samples.empty()) return;
  if (f.type == ValueType::kHistogram) {
    for (const Sample& s : f.samples) AppendHistogram(g, f, s, out);
    return;
  }
  // The fixed text around the label values, built once per family: `name{first="`, `",next="`
  // for each further label, and `"} ` (just `name ` without labels).
  const std::vector<std::string>& names = info.label_names;
  std::string open = info.name;
  std::vector<std::string> between;
  std::string close = " ";
  if (!names.empty()) {
    open += '{' + names[0] + "=\"";
    for (std::size_t j = 1; j < names.size(); ++j) between.push_back("\"," + names[j] + "=\"");
    close = "\"} ";
  }
  std::size_t fixed = open.size() + close.size() + kMaxValueChars + 1;
  for (const std::string& b : between) fixed += b.size();
  // Room for the worst case: every label byte escaped.
  std::size_t label_bytes = 0;
  for (const Sample& s : f.samples) {
    for (std::size_t j = 0; j < names.size(); ++j) label_bytes += LabelValue(g, f, s, j).size();
  }
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + f.samples.size() * fixed + 2 * label_bytes,
                           [&](char* buf, std::size_t) {
                             char* at = buf + start;
                             for (std::size_t k = 0; k < f.samples.size(); ++k) {
                               const Sample& s = f.samples[k];
                               at = Write(open, at);
                               for (std::size_t j = 0; j < names.size(); ++j) {
                                 if (j != 0) at = Write(between[j - 1], at);
                                 at = WriteEscaped<true>(LabelValue(g, f, s, j), at);
                               }
                               at = Write(close, at);
                               at = WriteValue(s.value, at);
                               *at++ = '\n';
                             }
                             return static_cast<std::size_t>(at - buf);
                           });
}

}  // namespace tallisk::metrics
