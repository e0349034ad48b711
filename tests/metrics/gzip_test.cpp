#include "metrics/gzip.h"

#include <gtest/gtest.h>
#include <random>

#include "gunzip.h"

namespace tallisk::metrics {
namespace {

using testing::Gunzip;

std::string Compress(const std::vector<std::string>& pieces) {
  auto writer = GzipWriter::Acquire();
  EXPECT_TRUE(writer);
  std::string out;
  for (const std::string& p : pieces) EXPECT_TRUE(writer->Write(p, out));
  EXPECT_TRUE(writer->Finish(out));
  return out;
}

TEST(GzipWriter, StreamsPiecesIntoOneGzipMember) {
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"a"},
      {"# HELP m h\n", "", "m 1\n"},
      {std::string(1 << 20, 'x'), "tail"},
      {noise, noise.substr(0, 1000)},
  };
  for (const auto& pieces : cases) {
    std::string all;
    for (const auto& p : pieces) all += p;
    const std::string gz = Compress(pieces);
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");  // gzip magic, deflate
    EXPECT_EQ(Gunzip(gz), all);
  }
}

TEST(GzipWriter, AbandonedStateIsResetBeforeReuse) {
  for (int round = 0; round < 20; ++round) {
    std::string partial;
    {
      auto abandoned = GzipWriter::Acquire();
      ASSERT_TRUE(abandoned);
      ASSERT_TRUE(abandoned->Write(std::string(100000, 'a'), partial));
    }  // dropped mid-stream: goes back to the pool
    EXPECT_EQ(Gunzip(Compress({"fresh"})), "fresh");
  }
}

}  // namespace
}  // namespace tallisk::metrics
