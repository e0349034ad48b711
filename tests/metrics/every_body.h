#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gunzip.h"
#include "metrics/body_encoder.h"
#include "metrics/gzip.h"
#include "metrics/proto_format.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"

namespace tallisk::metrics::testing {

constexpr Format kEveryFormat[] = {Format::kText, Format::kProtoDelimited, Format::kProtoText,
                                   Format::kProtoCompactText};

// The body of `g` in each format (indexed by Format), encoded family by family on this thread
// without the reused encodings.
inline std::vector<std::string> OneThreadBodies(const Gathered& g) {
  std::vector<std::string> out(4);
  for (const Family& f : g.families) {
    AppendTextFamily(g, f, out[0]);
    EXPECT_TRUE(AppendDelimitedFamily(g, f, out[1]));
    EXPECT_TRUE(AppendProtoTextFamily(g, f, false, out[2]));
    EXPECT_TRUE(AppendProtoTextFamily(g, f, true, out[3]));
  }
  return out;
}

// What a scrape of `registry` gets in every format, compressed bodies inflated (a compressed body
// that does not inflate reads as "(not gzip)"). `gzipFirst` makes the compressed bodies before the
// plain ones, so they cannot lean on a plain encoding kept by an earlier body.
inline std::vector<std::string> Bodies(const Registry& registry, bool gzip_first) {
  auto gathered = registry.Gather();
  EXPECT_TRUE(gathered.has_value());
  if (!gathered) return {};
  auto shared = std::make_shared<const Gathered>(std::move(*gathered));
  std::vector<std::string> out;
  for (bool first : {true, false}) {
    const bool compressed = first == gzip_first;
    for (Format format : kEveryFormat) {
      std::optional<GzipWriter> gzip;
      if (compressed) gzip.emplace(std::move(*GzipWriter::Acquire()));
      const std::string body = EncodeBody(shared, format, std::move(gzip)).Joined();
      out.push_back(compressed ? Gunzip(body).value_or("(not gzip)") : body);
    }
  }
  return out;
}

}  // namespace tallisk::metrics::testing
