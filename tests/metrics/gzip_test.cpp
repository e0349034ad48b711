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

// Pieces compressed once and spliced between written text, in every order: the stream inflates to
// the text in order, so no later match points back across a piece and the trailer counts it.
TEST(GzipWriter, SplicedPiecesReadAsIfWritten) {
  std::mt19937 rng(11);
  std::string noise(200000, '\0');
  for (char& c : noise) c = static_cast<char>('a' + rng() % 4);
  const std::string repeat = "veeam_vbr_job_status{tenant=\"t\"} 1\n";
  std::string many;
  for (int i = 0; i < 5000; ++i) many += repeat;
  // 'w' writes, 's' splices, 'f' splices a piece made at the fast level; each step takes the next
  // text.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"s", {many}},
      {"ss", {many, many}},
      {"wsw", {many, noise, many}},  // the last write would match the first without the flush
      {"swsw", {noise, repeat, many, noise}},
      {"sws", {"", repeat, ""}},
      {"ws", {noise, noise}},
      {"fsf", {many, noise, many}},
      {"wfw", {many, noise, many}},
  };
  for (const auto& [steps, texts] : cases) {
    auto writer = GzipWriter::Acquire();
    ASSERT_TRUE(writer);
    std::string out, all;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      all += texts[i];
      if (steps[i] == 'w') {
        ASSERT_TRUE(writer->Write(texts[i], out));
      } else {
        auto piece =
            GzipWriter::DeflateAlone(texts[i], steps[i] == 'f' ? kFastLevel : kDefaultLevel);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->size, texts[i].size());
        ASSERT_TRUE(writer->Splice(*piece, out));
        out += piece->bytes;
      }
    }
    ASSERT_TRUE(writer->Finish(out));
    EXPECT_EQ(out.substr(0, 3), "\x1f\x8b\x08") << steps;
    EXPECT_TRUE(Gunzip(out) == all) << steps;  // texts too long to print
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
