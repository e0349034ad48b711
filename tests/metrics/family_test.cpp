#include "metrics/family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_collector.h"

namespace tallisk::metrics {
namespace {

// Label values built from pieces that stress the ordering: NUL bytes (which the sort cannot
// take as separators), bytes just above NUL, multi-byte UTF-8, and long shared prefixes that
// outrun the sort's fixed-width comparisons.
std::string RandomValue(std::mt19937& rng, bool nul) {
  static const std::string kPieces[] = {
      "\x01", "a", "b", "\xc3\xa9", std::string(30, 'p'), std::string(1, '\0')};
  std::string v;
  const int n = static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) v += kPieces[rng() % (std::size(kPieces) - (nul ? 0 : 1))];
  return v;
}

TEST(SortSamples, AgreesWithComparingLabelValuesOneByOne) {
  for (const bool nul : {false, true})
    for (std::size_t labels : {0u, 1u, 2u, 3u}) {
      std::vector<std::string> names;
      for (std::size_t j = 0; j < labels; ++j) names.push_back("l" + std::to_string(j));
      auto desc = *NewDesc("m", "h", names);
      std::mt19937 rng(static_cast<unsigned>(labels) + 1);
      std::vector<std::vector<std::string>> rows;
      for (int i = 0; i < (labels == 0 ? 3 : 3000); ++i) {
        std::vector<std::string> row;
        for (std::size_t j = 0; j < labels; ++j) row.push_back(RandomValue(rng, nul));
        rows.push_back(row);
      }
      auto c = std::make_shared<testing::FakeCollector>();
      c->descs = {desc};
      c->collect = [&](MetricSink& s) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          std::vector<std::string_view> values(rows[i].begin(), rows[i].end());
          s.Send(*desc, ValueType::kGauge, static_cast<double>(i), values);
        }
      };
      Registry r;
      ASSERT_TRUE(r.Register(c));
      auto g = r.Gather();  // fails on the repeated rows, but tells which ones

      // The reference: a stable sort of the rows, then adjacent equal rows are repeats.
      std::vector<std::size_t> order(rows.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
      std::size_t repeats = 0;
      for (std::size_t k = 1; k < order.size(); ++k)
        repeats += rows[order[k]] == rows[order[k - 1]];
      ASSERT_GT(repeats, 0u) << "the data should contain repeated rows";
      ASSERT_FALSE(g);
      const std::string& text = g.error().message;
      EXPECT_TRUE(text.starts_with(std::to_string(repeats) + " error(s) occurred:") ||
                  (repeats == 1 && text.find("was collected before") != std::string::npos))
          << labels << " labels: " << text.substr(0, 200);

      // Without the repeats the gathering succeeds, in the reference order.
      std::vector<std::vector<std::string>> unique;
      for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || rows[order[k]] != rows[order[k - 1]]) unique.push_back(rows[order[k]]);
      }
      std::vector<std::vector<std::string>> shuffled = unique;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      rows = shuffled;
      auto ok = r.Gather();
      ASSERT_TRUE(ok) << ok.error().message.substr(0, 200);
      const Family& f = ok->families.at(0);
      ASSERT_EQ(f.samples.size(), unique.size());
      for (std::size_t k = 0; k < unique.size(); ++k) {
        std::vector<std::string> got;
        for (std::size_t j = 0; j < labels; ++j) {
          got.emplace_back(LabelValue(*ok, f, f.samples[k], j));
        }
        ASSERT_EQ(got, unique[k]) << labels << " labels, position " << k;
        EXPECT_EQ(rows[static_cast<std::size_t>(f.samples[k].value)], got);
      }
    }
}

}  // namespace
}  // namespace tallisk::metrics
