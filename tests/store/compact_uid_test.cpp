/*
 * Checks that a uid text packed into a compact key comes back exactly as written, and that the
 * pool behind non-canonical keys stores a text once. From packs a text and may add it to the pool,
 * while Find fails for a text the pool lacks. A key is read back through the pool it was made
 * with.
 */
#include "store/compact_uid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tallisk::store {
namespace {

TEST(CompactUid, CanonicalTextTakesSixteenBytesAnythingElseThePoolAndBothComeBackAsWritten) {
  const struct {
    const char* text;
    bool canonical;
  } cases[] = {
      {"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"0F8E1C2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", false},  // upper case would come back lower
      {"0f8e1c2a3b4d4e5f8a9b0c1d2e3f4a5b", false},      // no dashes
      {"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5", false},   // one digit short
      {"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b0", false},
      {"0f8e1c2a-3b4d-4e5f-8a9b0-c1d2e3f4a5b", false},  // dash in the wrong place
      {"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5g", false},
      {"{0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5}", false},
      {"", false},
      {"j1", false},
  };
  TextPool pool;
  // One set over all twelve texts: the lower-case uid, its upper-case form and the form without
  // dashes must give three different keys.
  std::unordered_set<CompactUid, CompactUidHash> seen;
  for (const auto& c : cases) {
    const CompactUid u = CompactUid::From(c.text, pool);
    EXPECT_EQ(u.text == TextPool::kNone, c.canonical) << c.text;
    EXPECT_EQ(u.ToString(pool), c.text);
    EXPECT_TRUE(seen.insert(u).second) << "two texts, one key: " << c.text;
    CompactUid found;
    ASSERT_TRUE(CompactUid::Find(c.text, pool, found)) << c.text;
    EXPECT_EQ(found, u) << c.text;
    EXPECT_EQ(CompactUid::From(c.text, pool), u) << "stable: " << c.text;
  }
  CompactUid found;
  EXPECT_FALSE(CompactUid::Find("never-stored", pool, found));
}

TEST(TextPool, InternsOnceAndItsViewsSurviveGrowth) {
  TextPool pool;
  const std::uint32_t a = pool.Intern("Success");
  const std::string_view kept = pool.Text(a);
  const std::string big(10000, 'x');  // larger than a chunk
  for (int i = 0; i < 5000; ++i) pool.Intern("text " + std::to_string(i));
  // The copy lies at another address, so equal results mean the pool compares characters.
  EXPECT_EQ(pool.Intern(big), pool.Intern(std::string(big)));
  EXPECT_EQ(pool.Intern("Success"), a);
  EXPECT_EQ(kept, "Success");  // the characters never moved
  EXPECT_EQ(pool.Text(pool.Intern("")), "");
  EXPECT_EQ(pool.Find("absent"), TextPool::kNone);
  // 5000 numbered texts plus "Success", the big one and the empty one; repeats and the failed Find
  // add nothing.
  EXPECT_EQ(pool.Size(), 5003u);
}

}  // namespace
}  // namespace tallisk::store
