#include "metrics/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tallisk::metrics {
namespace {

// Appends `text` with backslash, line feed and, for label values, the double quote escaped.
template <bool kQuote>
void AppendEscaped(std::string_view text, std::string& out) {
  auto special = [](char c) { return c == '\\' || c == '\n' || (kQuote && c == '"'); };
  std::size_t i = 0;
  while (i < text.size() && !special(text[i])) ++i;
  if (i == text.size()) {
    out += text;
    return;
  }
  out.append(text, 0, i);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (special(c)) {
      out += '\\';
      out += c == '\n' ? 'n' : c;
    } else {
      out += c;
    }
  }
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
  const HistogramValue h = HistogramOf(g, s);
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
  for (std::size_t i = 0; i < h.upperBounds.size(); ++i) {
    bucket(h.upperBounds[i], h.cumulativeCounts[i]);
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
    case ValueType::Counter:
      return "counter";
    case ValueType::Gauge:
      return "gauge";
    case ValueType::Histogram:
      return "histogram";
    case ValueType::Untyped:
      break;
  }
  return "untyped";
}

void AppendValue(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[40];
  // Whole numbers below a million are written as integers, which is also their shortest form.
  if (value == std::trunc(value) && std::fabs(value) < 1e6) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
    out.append(buf, end);
    return;
  }
  // Shortest round-trip digits, as "d.ddde±XX".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, end);
  const std::size_t e = sci.find('e');
  int exponent = 0;
  const char* digitsAt = buf + e + 1 + (buf[e + 1] == '+' ? 1 : 0);  // from_chars takes no '+'
  std::from_chars(digitsAt, end, exponent);
  if (exponent < -4 || exponent >= 6) {
    out += sci;
    return;
  }
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  char digits[24];
  std::size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (n <= whole) {
    out.append(digits, n);
    out.append(whole - n, '0');
  } else {
    out.append(digits, whole);
    out += '.';
    out.append(digits + whole, n - whole);
  }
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
  out += "# HELP ";
  out += info.name;
  out += ' ';
  AppendEscaped<false>(info.help, out);
  out += "\n# TYPE ";
  out += info.name;
  out += ' ';
  out += TypeName(f.type);
  out += '\n';
  if (f.type == ValueType::Histogram) {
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
  std::size_t fixed = open.size() + close.size() + 8;
  for (const std::string& b : between) fixed += b.size();
  out.reserve(out.size() + f.samples.size() * (fixed + 16 * names.size()));
  for (std::size_t k = 0; k < f.samples.size(); ++k) {
    PrefetchLabels(g, f, k);
    const Sample& s = f.samples[k];
    out += open;
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (j != 0) out += between[j - 1];
      AppendEscaped<true>(LabelValue(g, f, s, j), out);
    }
    out += close;
    AppendValue(s.value, out);
    out += '\n';
  }
}

}  // namespace tallisk::metrics
