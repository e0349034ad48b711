// Checks our encodings with real Prometheus tooling: promtool lints the text exposition, and
// protoc decodes each delimited message against our schema; both must carry the same samples.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "metrics/body_encoder.h"
#include "metrics/exposition/handler.h"
#include "metrics/process_collector.h"
#include "metrics/runtime_collector.h"
#include "metrics/test_collector.h"
#include "metrics/text_format.h"

namespace tallisk::metrics::exposition {
namespace {

namespace fs = std::filesystem;

// family name -> (type, series "label=value,..." -> value)
struct Exposition {
  std::map<std::string, std::string> types;
  std::map<std::string, std::map<std::string, double>> samples;
};

// Takes the spellings of both sources, "+Inf" from the text format and "inf" from protoc. Anything
// else must be a number from end to end, or the test fails.
double ParseDouble(std::string_view text) {
  if (text == "+Inf" || text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf" || text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text == "NaN" || text == "nan") return NAN;
  double v = 0;
  // from_chars ignores the locale but rejects a leading plus sign, so "+Inf" has to be handled
  // above.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return v;
}

// Reads only the subset of the format the encoder writes: one sample per line, no timestamps.
// Series keys come out as "label=value," for each label, the same form AddDecoded builds, so the
// two results can be compared directly.
Exposition ParseText(const std::string& text) {
  Exposition e;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("# TYPE ")) {
      // Skips the 7 characters of "# TYPE "; what is left is the family name, a space and the
      // type.
      const std::string rest = line.substr(7);
      e.types[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
      continue;
    }
    if (line.starts_with("#")) continue;
    // Stops at the brace when there are labels, otherwise at the space before the value.
    std::size_t i = line.find_first_of("{ ");
    const std::string name = line.substr(0, i);
    std::string series;
    if (line[i] == '{') {
      ++i;
      while (line[i] != '}') {
        const std::size_t eq = line.find('=', i);
        series += line.substr(i, eq - i) + "=";
        // `eq + 2` steps over the equals sign and the opening quote.
        for (i = eq + 2; line[i] != '"'; ++i) {
          if (line[i] == '\\') {
            ++i;
            series += line[i] == 'n' ? '\n' : line[i];
          } else {
            series += line[i];
          }
        }
        ++i;
        series += ',';
        if (line[i] == ',') ++i;
      }
      // Steps past the closing brace onto the space, where a line without labels already is. For
      // `x{le="1"} 4` that is index 9, so the value starts at 10.
      ++i;
    }
    e.samples[name][series] = ParseDouble(line.substr(i + 1));
  }
  return e;
}

// Undoes protoc's C-style string escaping (\n, \", \\, \', octal and hex bytes).
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c >= '0' && c <= '7') {
      // Takes up to three octal digits. For example \303\274 gives the bytes 0xC3 and 0xBC, which
      // together are the UTF-8 form of "ü".
      int v = 0, n = 0;
      while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
      // The digit loop has gone one past the last digit, and the for loop is about to advance
      // again.
      --i;
      out += static_cast<char>(v);
    } else if (c == 'x') {
      // Reads exactly two hex digits after the x, then moves onto the second so that the loop goes
      // on behind it.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
  }
  return out;
}

std::string Quoted(std::string_view line, std::string_view field) {
  // The three extra characters are the colon, the space and the opening quote; the closing quote
  // is removed next.
  std::string_view rest = line.substr(field.size() + 3);  // `field: "`
  rest.remove_suffix(1);
  return Unescape(rest);
}

// Histograms come back as Prometheus flattens them: x_bucket series with `le` after the other
// labels (the +Inf bucket from sample_count), x_sum and x_count.
void AddDecoded(const std::string& decoded, Exposition& e) {
  std::istringstream in(decoded);
  std::string raw, family, series, label_name;
  // Names of the blocks now open, innermost last. The same field name means different things in
  // different blocks: "name" is a family at the top level and a label inside "label".
  std::vector<std::string> blocks;
  double bound = 0, bucket_count = 0, sum = 0, total = 0;
  // Formats bounds with the library's own AppendValue, so the `le` values are spelled as in the
  // text exposition and the keys can match.
  auto le_text = [](double v) {
    std::string t;
    AppendValue(v, t);
    return t;
  };
  while (std::getline(in, raw)) {
    const std::string line = raw.substr(raw.find_first_not_of(' '));
    const std::string block = blocks.empty() ? "" : blocks.back();
    if (line.ends_with(" {")) {
      blocks.push_back(line.substr(0, line.size() - 2));
      // Each metric starts with no labels, or those of the one before would stay in its key.
      if (blocks.back() == "metric") series.clear();
    } else if (line == "}") {
      if (block == "bucket") {
        // Stored when the bucket closes, once both its bound and its count have been read. The
        // labels must already be complete, which holds because protoc prints them before the
        // histogram.
        e.samples[family + "_bucket"][series + "le=" + le_text(bound) + ","] = bucket_count;
      } else if (block == "histogram") {
        // The message has no bucket for +Inf here, so it is made from the sample count, which
        // covers every observation.
        e.samples[family + "_bucket"][series + "le=+Inf,"] = total;
        e.samples[family + "_sum"][series] = sum;
        e.samples[family + "_count"][series] = total;
      }
      blocks.pop_back();
    } else if (block.empty() && line.starts_with("name: ")) {
      family = Quoted(line, "name");
    } else if (block.empty() && line.starts_with("type: ")) {
      std::string type = line.substr(6);
      // protoc prints the enum name, such as GAUGE, where the text format has gauge.
      for (char& c : type) c = static_cast<char>(std::tolower(c));
      e.types[family] = type;
    } else if (block == "label" && line.starts_with("name: ")) {
      label_name = Quoted(line, "name");
    } else if (block == "label" && line.starts_with("value: ")) {
      series += label_name + "=" + Quoted(line, "value") + ",";
    } else if (block == "histogram" && line.starts_with("sample_count: ")) {
      total = ParseDouble(line.substr(14));
    } else if (block == "histogram" && line.starts_with("sample_sum: ")) {
      sum = ParseDouble(line.substr(12));
    } else if (block == "bucket" && line.starts_with("upper_bound: ")) {
      bound = ParseDouble(line.substr(13));
    } else if (block == "bucket" && line.starts_with("cumulative_count: ")) {
      bucket_count = ParseDouble(line.substr(18));
    } else if (line.starts_with("value: ")) {
      // Reached for gauge and counter values only, since the value line of a label was taken by a
      // branch above.
      e.samples[family][series] = ParseDouble(line.substr(7));
    }
  }
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Encode(const std::shared_ptr<const Gathered>& g, Format format) {
  return EncodeBody(g, format, std::nullopt).Joined();
}

// NaN never equals itself, yet a NaN sample must count as the same on both sides.
bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(Peers, PromtoolAcceptsTheTextAndProtocDecodesTheSameSamples) {
  for (const char* tool : {"/usr/bin/promtool", "/usr/bin/protoc"}) {
    // Skips rather than fails, so the suite still runs on machines without these tools.
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  Registry r;
  ASSERT_TRUE(r.Register(NewProcessCollector()));
  ASSERT_TRUE(r.Register(NewRuntimeCollector()));
  auto jobs =
      *NewDesc("veeam_vbr_jobs", "Number of Veeam Backup & Replication jobs", {"tenant", "status"});
  // The help text needs escaping, and the constant label has a value outside ASCII.
  auto bytes = *NewDesc("peer_bytes_total", "Help with \\ and\nnewline.", {}, {{"zone", "zürich"}});
  auto odd = *NewDesc("peer_odd_values", "Odd values.", {"kind"});
  auto lat = *NewDesc("peer_request_duration_seconds", "Request latency.", {"request"});
  const double bounds[] = {0.01, 0.1, 1, 30};
  // Counts are cumulative: 2 observations up to 0.1 and 9 up to 1. With a total of 11, the first
  // histogram has one observation above 30; with a total of 10, the second has none.
  const std::uint64_t counts[] = {0, 2, 9, 10};
  auto c = std::make_shared<testing::FakeCollector>();
  c->descs = {jobs, bytes, odd, lat};
  c->collect = [&](MetricSink& s) {
    // The label values cover what the formats must escape or carry unchanged: quotes, a backslash,
    // a newline, empty strings and multi-byte characters.
    s.Send(*jobs, ValueType::kGauge, 5, {"Acme \"East\"", "Success"});
    s.Send(*jobs, ValueType::kGauge, 2, {"back\\slash\nline", "Failed"});
    s.Send(*jobs, ValueType::kGauge, 1, {"", ""});
    s.Send(*jobs, ValueType::kGauge, 7, {"Überbau |#| GmbH", "Warning"});
    // This is 2 to the power of 64, one more than a 64-bit unsigned integer can hold.
    s.Send(*bytes, ValueType::kCounter, 1.8446744073709552e19);
    s.Send(*odd, ValueType::kGauge, NAN, {"nan"});
    s.Send(*odd, ValueType::kGauge, std::numeric_limits<double>::infinity(), {"inf"});
    s.Send(*odd, ValueType::kGauge, -std::numeric_limits<double>::infinity(), {"minus_inf"});
    s.Send(*odd, ValueType::kGauge, 2.5e-7, {"tiny"});
    s.SendHistogram(*lat, {bounds, counts, 4.75, 11}, {"token"});
    s.SendHistogram(*lat, {bounds, counts, 0.3, 10}, {"zone \"b\""});
  };
  ASSERT_TRUE(r.Register(c));
  http::Handler handler = NewHandler(r);  // registers the handler's own metrics
  // Gathers once and encodes that snapshot twice. Two gatherings could differ, because process and
  // runtime metrics move between them.
  auto gathered = r.Gather();
  ASSERT_TRUE(gathered) << gathered.error().message;
  auto g = std::make_shared<const Gathered>(std::move(*gathered));

  std::string dir = (fs::temp_directory_path() / "tallisk-peers-XXXXXX").string();
  // mkdtemp writes the unique name over the X characters, which is why it gets the string's own
  // writable buffer.
  const fs::path tmp = ::mkdtemp(dir.data());
  const std::string text = Encode(g, Format::kText);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // promtool reads it.
  std::ofstream(tmp / "metrics.txt", std::ios::binary) << text;
  const std::string lint = "/usr/bin/promtool check metrics < " + (tmp / "metrics.txt").string() +
                           " > " + (tmp / "promtool.out").string() + " 2>&1";
  EXPECT_EQ(std::system(lint.c_str()), 0) << ReadFile(tmp / "promtool.out") << text;

  const std::string delimited = Encode(g, Format::kProtoDelimited);
  Exposition from_proto;
  std::size_t at = 0;
  int messages = 0;
  while (at < delimited.size()) {
    std::uint64_t size = 0;
    // Decodes the varint length, seven bits per byte with the lowest first; a set high bit means
    // that more follow. The bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<std::uint8_t>(delimited[at++]);
      size |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    // Checked first because substr would silently shorten a message that runs past the end.
    ASSERT_LE(at + size, delimited.size());
    const fs::path msg = tmp / ("message" + std::to_string(messages++));
    std::ofstream(msg, std::ios::binary) << delimited.substr(at, size);
    at += size;
    const std::string decode = "/usr/bin/protoc --decode=io.prometheus.client.MetricFamily -I " +
                               std::string(TALLISK_PROTO_DIR) + " prometheus.proto < " +
                               msg.string() + " > " + msg.string() + ".txt 2>&1";
    ASSERT_EQ(std::system(decode.c_str()), 0) << ReadFile(msg.string() + ".txt");
    AddDecoded(ReadFile(msg.string() + ".txt"), from_proto);
  }
  fs::remove_all(tmp);

  Exposition from_text = ParseText(text);
  // The delimited body carries one message for each family.
  EXPECT_EQ(messages, static_cast<int>(g->families.size()));
  EXPECT_EQ(from_proto.types, from_text.types);
  // The loop below walks only the text side. Equal sizes here and for each family make sure that
  // the protobuf side has nothing extra.
  ASSERT_EQ(from_proto.samples.size(), from_text.samples.size());
  for (const auto& [family, series] : from_text.samples) {
    ASSERT_EQ(from_proto.samples[family].size(), series.size()) << family;
    for (const auto& [labels, value] : series) {
      ASSERT_TRUE(from_proto.samples[family].contains(labels)) << family << " " << labels;
      EXPECT_TRUE(SameValue(from_proto.samples[family][labels], value)) << family << " " << labels;
    }
  }
  // Fixed values guard against both sides agreeing on something wrong, here in the escaping of a
  // backslash and a newline.
  EXPECT_EQ(from_text.samples["veeam_vbr_jobs"]["status=Failed,tenant=back\\slash\nline,"], 2);
  EXPECT_EQ(from_text.samples["peer_bytes_total"]["zone=zürich,"], 1.8446744073709552e19);
  EXPECT_EQ(from_text.types["peer_request_duration_seconds"], "histogram");
  EXPECT_EQ(from_text.samples["peer_request_duration_seconds_bucket"]["request=token,le=0.1,"], 2);
  // The text format must show the total as the +Inf bucket, although the collector passed only
  // four bounds.
  EXPECT_EQ(from_text.samples["peer_request_duration_seconds_bucket"]["request=token,le=+Inf,"],
            11);
  EXPECT_EQ(from_text.samples["peer_request_duration_seconds_count"]["request=token,"], 11);
}

}  // namespace
}  // namespace tallisk::metrics::exposition
