#include "metrics/body_encoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "every_body.h"
#include "gunzip.h"
#include "metrics/encoding_memo.h"
#include "metrics/registry.h"
#include "test_collector.h"

namespace tallisk::metrics {
namespace {

using testing::FakePieced;
using testing::kEveryFormat;
using testing::OneThreadBodies;

// Twelve pieces of 350 samples: enough that a body's missing encodings are made on the helper
// thread as well.
struct PiecedFixture {
  std::shared_ptr<FakePieced> pieced = std::make_shared<FakePieced>();
  Registry registry;

  PiecedFixture() {
    pieced->jobs_per_piece = 350;
    for (std::uint64_t id = 1; id <= 12; ++id) pieced->data.push_back({id, 1, 1});
    EXPECT_TRUE(registry.Register(pieced));
  }

  std::shared_ptr<const Gathered> Gather() const {
    auto g = registry.Gather();
    EXPECT_TRUE(g.has_value());
    return std::make_shared<const Gathered>(std::move(*g));
  }

  // A refresh that changed every other piece.
  void Change(int round) {
    for (FakePieced::Data& d : pieced->data) {
      if ((d.id + static_cast<std::uint64_t>(round)) % 2 == 0) {
        ++d.generation;
        d.round = round + 2;
      }
    }
  }
};

EncodedBody Encode(const std::shared_ptr<const Gathered>& g, Format format, bool gzip) {
  std::optional<GzipWriter> writer;
  if (gzip) writer.emplace(std::move(*GzipWriter::Acquire()));
  return EncodeBody(g, format, std::move(writer));
}

// What the client reads: a compressed body inflated.
std::string Read(const EncodedBody& body, bool gzip) {
  const std::string joined = body.Joined();
  return gzip ? testing::Gunzip(joined).value_or("(not gzip)") : joined;
}

// How many of the reused families of `g` hold their plain encoding in `format`, of how many.
std::pair<std::size_t, std::size_t> PlainHeld(const Gathered& g, Format format) {
  std::size_t held = 0;
  std::size_t reused = 0;
  for (const Family& f : g.families) {
    if (!f.encodings) continue;
    ++reused;
    std::lock_guard lock(f.encodings->mutex);
    held += f.encodings->slots.at(static_cast<std::size_t>(format)) != nullptr ? 1 : 0;
  }
  return {held, reused};
}

// One test per format, so that the formats run side by side (under ThreadSanitizer all four in one
// took the longest of the tree's tests).
class EncodeBodyInEachFormat : public ::testing::TestWithParam<Format> {};

// A plain encoding stays while plain bodies use it and goes at the second gzip body in a row; a
// plain body that then misses it makes it again. Every body reads as a one-thread encoding, and
// one made before its plain pieces were let go still does.
TEST_P(EncodeBodyInEachFormat, KeepsThePlainEncodingOnlyWhilePlainBodiesUseIt) {
  const Format format = GetParam();
  struct Case {
    const char* scrapes;  // P plain, G gzip
    const char* held;     // after each: y every reused family holds the plain encoding, n none
  };
  const Case cases[] = {
      {"PGGP", "yyny"}, {"GGG", "nnn"},         {"PGPGP", "yyyyy"},
      {"GPGG", "nyyn"}, {"PPGGGPG", "yyynnyy"}, {"PGGGPGG", "yynnyyn"},
  };
  for (const Case& c : cases) {
    const std::string what = c.scrapes;
    PiecedFixture fx;
    const std::string expected = OneThreadBodies(*fx.Gather())[static_cast<std::size_t>(format)];
    std::vector<std::pair<EncodedBody, bool>> sent;
    for (std::size_t i = 0; c.scrapes[i] != '\0'; ++i) {
      const bool gzip = c.scrapes[i] == 'G';
      auto g = fx.Gather();
      EncodedBody body = Encode(g, format, gzip);
      EXPECT_TRUE(Read(body, gzip) == expected) << what << " scrape " << i;  // too long to print
      const auto [held, reused] = PlainHeld(*g, format);
      ASSERT_GT(reused, 12u) << what;
      EXPECT_EQ(held, c.held[i] == 'y' ? reused : 0) << what << " scrape " << i;
      sent.emplace_back(std::move(body), gzip);
    }
    for (const auto& [body, gzip] : sent) EXPECT_TRUE(Read(body, gzip) == expected) << what;
  }
}

std::string FormatName(const ::testing::TestParamInfo<Format>& info) {
  constexpr const char* kNames[] = {"Text", "ProtoDelimited", "ProtoText", "ProtoCompactText"};
  return kNames[static_cast<std::size_t>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeBodyInEachFormat, ::testing::ValuesIn(kEveryFormat),
                         FormatName);

// Gzip bodies let go of the plain encoding of their own format only.
TEST(EncodeBody, AGzipBodyLetsGoOnlyOfItsOwnFormat) {
  PiecedFixture fx;
  for (Format format : kEveryFormat) (void)Encode(fx.Gather(), format, false);
  for (int i = 0; i < 2; ++i) (void)Encode(fx.Gather(), Format::kText, true);
  auto g = fx.Gather();
  for (Format format : kEveryFormat) {
    const auto [held, reused] = PlainHeld(*g, format);
    EXPECT_EQ(held, format == Format::kText ? 0 : reused) << static_cast<int>(format);
  }
}

// Plain and gzip bodies in every format made at once, across refreshes that change half the
// pieces: each reads as the gathering encoded on one thread, while plain encodings are let go and
// made again under them.
TEST(EncodeBody, ConcurrentMixedBodiesReadAsOneThreadEncodings) {
  PiecedFixture fx;
  const char* const patterns[] = {"PGGP", "GGGG", "GPGG", "PPGG"};
  for (int round = 0; round < 3; ++round) {
    fx.Change(round);
    auto g = fx.Gather();
    const std::vector<std::string> expected = OneThreadBodies(*g);
    std::vector<std::vector<std::string>> got(std::size(patterns));
    {
      std::vector<std::jthread> scrapers;
      for (std::size_t t = 0; t < std::size(patterns); ++t) {
        scrapers.emplace_back([&, t] {
          for (Format format : {kEveryFormat[t % 4], kEveryFormat[(t + 1) % 4]}) {
            for (const char* s = patterns[t]; *s != '\0'; ++s) {
              const bool gzip = *s == 'G';
              got[t].push_back(Read(Encode(fx.Gather(), format, gzip), gzip));
            }
          }
        });
      }
    }
    for (std::size_t t = 0; t < std::size(patterns); ++t) {
      const std::size_t length = std::char_traits<char>::length(patterns[t]);
      ASSERT_EQ(got[t].size(), 2 * length) << round;
      for (std::size_t k = 0; k < got[t].size(); ++k) {
        const Format format = kEveryFormat[(t + k / length) % 4];
        EXPECT_TRUE(got[t][k] == expected[static_cast<std::size_t>(format)])
            << "round " << round << " thread " << t << " body " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tallisk::metrics
