/*
 * Checks that records put into the compact cache come back equal, and that its order, size, shared
 * texts, removals, generations and range stamps follow the stores. The builders make filled-in
 * records; a test puts them in with Store or StorePage, then expands one with Lookup or walks the
 * entries inside Read. Expected values come from calling the same builder again, so a builder must
 * return equal records for equal arguments. Removal tests need the order BeginRun, stores,
 * RemoveNotStoredThisRun. The tests driven by case tables act on one cache from top to bottom, so
 * a case can depend on those before it.
 */
#include "store/record_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tallisk {
namespace {

using veeam::RawJSON;
using veeam::Time;

// Every member set, each to a value of its own, so a member lost or swapped on the way through
// the compact form shows.
veeam::VBRJob FullVBRJob(std::string uid, const std::string& suffix) {
  // Numbers sit at awkward values on purpose: a negative duration and both ends of the 64-bit
  // range, which a narrower or unsigned packed field would spoil. One character of the suffix
  // completes BackupServerUID to 36 characters, so suffixes "1" and "2" give two different uids of
  // canonical length.
  return {.InstanceUID = std::move(uid),
          .Name = "Nightly SQL " + suffix,
          .BackupServerUID = "5a6b7c8d-0000-4000-8000-00000000000" + suffix.substr(0, 1),
          .LocationUID = "LOC-" + suffix,
          .SiteUID = "site",
          .OrganizationUID = "org-" + suffix,
          .Status = "Failed",
          .Type = "BackupVm",
          .LastRun = Time{1700000000, 123456789, -330, true},
          .LastEndTime = RawJSON{"\"2023-11-14T22:13:20.5+01:00\""},
          .LastDuration = -7,
          .ProcessingRate = 1234.5678,
          .AvgDuration = std::numeric_limits<std::int64_t>::max(),
          .TransferredData = std::numeric_limits<std::int64_t>::min(),
          .Bottleneck = "Source",
          .ScheduleType = "Daily",
          .FailureMessage = RawJSON{"\"Disk \\\"C:\\\" is full\""},
          .TargetType = "Local",
          .Destination = "Repo ✓ " + suffix,
          .RetentionLimit = 14,
          .RetentionLimitType = "RestorePoints",
          // Assigned to a company, except the second job of a pair: an unassigned one.
          .MappedOrganizationUID = suffix == "2" ? "" : "mapped-" + suffix,
          .IsEnabled = true,
          .IsGfsOptionEnabled = true};
}

// LastRun lies far below zero and outside 32 bits, while NextRun has a small nanosecond part and a
// positive offset, so sign and width of the packed time are both exercised. Unlike the VBR builder
// there is no suffix: two of these jobs differ by their uid alone.
veeam::VBOJob FullVBOJob(std::string uid) {
  return {.InstanceUID = std::move(uid),
          .Name = "Mailboxes",
          .JobType = "BackupJob",
          .RepositoryUID = "r-1",
          .RepositoryName = "Primary",
          .Vb365OrganizationUID = "6f1d9a3c-2b4e-4c5d-9e8f-7a6b5c4d3e2f",
          .VspcOrganizationUID = "vspc-1",
          .VspcOrganizationName = "Contoso",
          .Vb365ServerUID = "srv-1",
          .Vb365ServerName = "vb365.local",
          .LastRun = Time{-62135596800, 0, 0, true},
          .NextRun = Time{1700003600, 5, 120, true},
          .IsEnabled = true,
          .IsCopyJobAvailable = true,
          .LastStatus = "Warning",
          .LastStatusDetails = "Item skipped"};
}

// ResellerUID holds the four characters null, whereas the last permission holds no text at all.
// The two must stay distinct, and the empty list element must still count, or the comparison with
// a freshly built company fails.
veeam::VBROrganization FullCompany(std::string uid) {
  return {.InstanceUID = std::move(uid),
          .Name = "Contoso",
          .Status = "Active",
          .ResellerUID = RawJSON{"null"},
          .SubscriptionPlanUID = RawJSON{"\"plan\""},
          .Permissions = {RawJSON{"\"REST\""}, RawJSON{"{\"a\":[1,2]}"}, RawJSON{}},
          .IsAlarmDetectEnabled = true,
          .CompanyServices = {true, false, true, false},
          .LoginURL = RawJSON{"\"https://x\""},
          .Embedded = {RawJSON{"{\"id\":1}"}}};
}

// The lists and raw members mix empty and filled values: ProtectedServices ends in an empty
// string, which a packing that drops trailing empties would lose, and LastBackupTime has no text
// between neighbours that do.
veeam::VBOOrganization FullOrganization(std::string uid) {
  return {.InstanceUID = std::move(uid),
          .Name = "Fabrikam",
          .Type = "Office365",
          .Region = "Worldwide",
          .CloudAuthenticatedMethod = "Modern",
          .ProtectedServices = {"Exchange", "SharePoint", ""},
          .Vb365ServerUID = "srv-1",
          .Vb365ServerName = "vb365.local",
          .LocationUID = "loc",
          .LocationName = "Here",
          .FirstBackupTime = RawJSON{"\"2020-01-01T00:00:00Z\""},
          .LastBackupTime = RawJSON{},
          .RegisteredBy = RawJSON{"\"admin\""},
          .RegistrationDate = RawJSON{"1"},
          .Embedded = {RawJSON{"{\"d\":true}"}, RawJSON{"[]"}},
          .IsBackedUp = true,
          .IsRemoving = true};
}

TEST(RecordCache, EveryMemberComesBackAsStoredWhateverTheKey) {
  // One refs object serves all four caches. It is declared first because locals are destroyed in
  // reverse order, so it outlives the caches that intern organisations through it.
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> vbr(refs);
  store::RecordCache<veeam::VBROrganization> companies(refs);
  store::RecordCache<veeam::VBOJob> vbo(refs);
  store::RecordCache<veeam::VBOOrganization> organizations(refs);

  // Lower case matters here: the same uid in capitals is looked up after the loop and must not be
  // found.
  const std::string canonical = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  // Canonical, pooled and empty keys; the second job shares most texts with the first.
  for (const std::string& uid : {canonical, std::string("Job-1"), std::string("")}) {
    const auto a = FullVBRJob(uid, "1");
    // Suffix "2" leaves MappedOrganizationUID empty, so each pass stores an assigned job next to
    // an unassigned one.
    const auto b = FullVBRJob(uid + "b", "2");
    vbr.Store(uid, a);
    vbr.Store(uid + "b", b);
    // Read only after the second job is in, so a store that disturbs its neighbour's texts or
    // block shows up here.
    EXPECT_EQ(vbr.Lookup(uid), a) << uid;
    EXPECT_EQ(vbr.Lookup(uid + "b"), b) << uid;
    vbo.Store(uid, FullVBOJob(uid));
    EXPECT_EQ(vbo.Lookup(uid), FullVBOJob(uid)) << uid;
    companies.Store(uid, FullCompany(uid));
    EXPECT_EQ(companies.Lookup(uid), FullCompany(uid)) << uid;
    organizations.Store(uid, FullOrganization(uid));
    EXPECT_EQ(organizations.Lookup(uid), FullOrganization(uid)) << uid;
  }
  EXPECT_EQ(vbr.Lookup("0F8E1C2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"), std::nullopt);

  // Stored under a key other than its uid: found by the key, its own uid kept.
  vbr.Store("elsewhere", FullVBRJob(canonical, "3"));
  // Both records carry the canonical uid but were built with suffixes "3" and "1". Getting each
  // back by its own key shows that the key alone selects the record and that the second store did
  // not replace the first.
  EXPECT_EQ(vbr.Lookup("elsewhere"), FullVBRJob(canonical, "3"));
  EXPECT_EQ(vbr.Lookup(canonical), FullVBRJob(canonical, "1"));
  vbr.Read([](const auto& view) {
    for (const auto& e : view.Entries()) {
      char buffer[store::CompactUid::kCanonicalSize];
      // An entry whose uid equals its key is flagged as such, including the one where both are
      // empty; "elsewhere" is the single entry here with a uid that differs from its key.
      EXPECT_EQ(e.UidIsKey(), view.KeyText(e, buffer) != "elsewhere");
    }
  });
  // Three passes with two jobs each make six, and "elsewhere" is the seventh.
  EXPECT_EQ(vbr.Size(), 7u);
}

TEST(RecordCache, APageStoresEachRecordUnderItsUidLaterDuplicatesWinningInFirstSeenOrder) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> cache(refs);
  auto job = [](std::string uid, std::string status) {
    veeam::VBRJob j;
    j.InstanceUID = std::move(uid);
    j.Status = std::move(status);
    return j;
  };
  const std::vector<veeam::VBRJob> page = {job("a", "Success"), job("b", "Failed"),
                                           job("a", "Warning")};
  // "a" occurs twice in this page, so its status ends as "Warning" and the page adds two entries,
  // not three.
  cache.StorePage(page);
  cache.StorePage(std::vector<veeam::VBRJob>{});
  // "c" precedes "b" in this page, yet "b" already has a place from the first page. Replacing it
  // keeps that place and "c" goes to the end, hence "abc" below.
  cache.StorePage(std::vector{job("c", "None"), job("b", "Success")});
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_EQ(cache.Lookup("b")->Status, "Success");
  std::string order;
  cache.Read([&](const auto& view) {
    char buffer[store::CompactUid::kCanonicalSize];
    for (const auto& e : view.Entries()) order += view.KeyText(e, buffer);
  });
  EXPECT_EQ(order, "abc");
}

// Enough keys to grow the index many times, canonical and not, each found and replaced in place.
TEST(RecordCache, ManyKeysAreEachFoundAndReplacedInPlace) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBOJob> cache(refs);
  // The buffer holds 36 characters and the terminator. For i = 1 the product 7919 is 1eef in hex,
  // giving 00001eef-0000-4000-8000-000000000001; for i = 3 the result is "job 3". A third of the
  // keys thus take the non-canonical form, and i itself in the text keeps them distinct.
  auto uid = [](int i) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", i * 7919, i);
    return i % 3 ? std::string(text) : "job " + std::to_string(i);
  };
  constexpr int kKeys = 5000;
  // The first round inserts and the second stores the same keys again with Name "1". The size must
  // stay at 5000 both times; a key missed while probing would be added twice and raise it.
  for (int round = 0; round < 2; ++round) {
    std::vector<veeam::VBOJob> page;
    for (int i = 0; i < kKeys; ++i) {
      veeam::VBOJob j;
      j.InstanceUID = uid(i);
      j.Name = std::to_string(round);
      page.push_back(j);
    }
    cache.StorePage(page);
    ASSERT_EQ(cache.Size(), static_cast<std::size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
      const auto found = cache.Lookup(uid(i));
      ASSERT_TRUE(found) << uid(i);
      EXPECT_EQ(found->InstanceUID, uid(i));
      EXPECT_EQ(found->Name, std::to_string(round));
    }
  }
  // 5000 is one past the last stored number, so this key was never inserted and the search for it
  // has to end without a match.
  EXPECT_FALSE(cache.Lookup(uid(kKeys)));
}

// A job refreshed for months with a new message each run: the pool of shared texts keeps no
// message, so it does not grow with the runs, and the record holds its latest message.
TEST(RecordCache, ChangingMessagesDoNotGrowTheSharedTexts) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> vbr(refs);
  store::RecordCache<veeam::VBOJob> vbo(refs);
  const auto texts = [](const auto& cache) {
    return cache.Read([](const auto& view) { return view.TextCount(); });
  };
  std::uint32_t vbr_texts = 0, vbo_texts = 0;
  for (int run = 0; run < 1000; ++run) {
    veeam::VBRJob a = FullVBRJob("a", "1");
    a.FailureMessage = RawJSON{"\"Run " + std::to_string(run) + " failed\""};
    vbr.Store("a", a);
    veeam::VBOJob b = FullVBOJob("b");
    b.LastStatusDetails = "Processed " + std::to_string(run) + " items";
    vbo.Store("b", b);
    // The baseline is taken after the first run, since that store legitimately adds the texts the
    // records share. From then on the message is the one member that differs between runs, so any
    // rise in the count would come from it.
    if (run == 0) {
      vbr_texts = texts(vbr);
      vbo_texts = texts(vbo);
    }
  }
  EXPECT_EQ(texts(vbr), vbr_texts);
  EXPECT_EQ(texts(vbo), vbo_texts);
  // Entry 0 is the sole entry, because all 1000 stores used the same key. It is expanded inside
  // Read, where the view is available.
  EXPECT_EQ(vbr.Read([](const auto& v) { return v.Expand(v.Entries()[0]); }).FailureMessage.Text,
            "\"Run 999 failed\"");
  EXPECT_EQ(vbo.Read([](const auto& v) { return v.Expand(v.Entries()[0]); }).LastStatusDetails,
            "Processed 999 items");
}

// Runs that replace records with longer and shorter ones and then drop most of the list: what is
// kept reads back exactly as last stored, each block in its own place (the sanitizer build reads
// freed or moved blocks as faults), including after the cache moved its blocks into a smaller pool.
TEST(RecordCache, KeptRecordsReadBackAsLastStoredThroughReplacementsAndRemovals) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> cache(refs);
  constexpr int kKeys = 3000;
  // The filler length depends on record and run. Record 12 gets 84, 7, 20 and 33 characters in
  // runs 0 to 3, so blocks both shrink and grow. From one run to the next the length changes by
  // +13 or -77, never by zero.
  auto job = [](int i, int run) {
    veeam::VBRJob j = FullVBRJob("job-" + std::to_string(i), std::to_string(i % 10));
    j.FailureMessage =
        RawJSON{"\"" + std::string(static_cast<std::size_t>((i * 7 + run * 13) % 90), 'x') + "\""};
    return j;
  };
  // BeginRun has to come before the page: removal drops whatever has not been stored since, and
  // its return value is the number dropped.
  auto run_over = [&](int run, int keys) {
    cache.BeginRun();
    std::vector<veeam::VBRJob> page;
    for (int i = 0; i < keys; ++i) page.push_back(job(i, run));
    cache.StorePage(page);
    return cache.RemoveNotStoredThisRun();
  };
  EXPECT_EQ(run_over(0, kKeys), 0u);
  EXPECT_EQ(run_over(1, kKeys), 0u);  // every record replaced by one of another length
  // Only the first 300 of 3000 records are stored again, so 2700 go. The next run then replaces
  // records in the cache that has just shrunk.
  EXPECT_EQ(run_over(2, kKeys / 10), static_cast<std::size_t>(kKeys - kKeys / 10));
  EXPECT_EQ(run_over(3, kKeys / 10), 0u);
  ASSERT_EQ(cache.Size(), static_cast<std::size_t>(kKeys / 10));
  for (int i = 0; i < kKeys / 10; ++i) {
    const auto found = cache.Lookup("job-" + std::to_string(i));
    ASSERT_TRUE(found) << i;
    // Rebuilt with run 3, the last one stored; a leftover from an earlier run would differ in
    // message length.
    const veeam::VBRJob want = job(i, 3);
    EXPECT_EQ(found->Name, want.Name) << i;
    EXPECT_EQ(found->FailureMessage.Text, want.FailureMessage.Text) << i;
    EXPECT_EQ(found->RetentionLimitType, want.RetentionLimitType) << i;
    EXPECT_EQ(found->IsGfsOptionEnabled, want.IsGfsOptionEnabled) << i;
  }
  // "job-300" is the first key past those kept, so it was stored in runs 0 and 1 and then removed.
  EXPECT_FALSE(cache.Lookup("job-" + std::to_string(kKeys / 10)));
}

// The generations readers use to tell whether anything changed: raised by what can change what a
// reader sees, and only by that.
TEST(RecordCache, GenerationsRiseWithEveryStoreAndNewRef) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> cache(refs);
  struct Case {
    const char* what;
    std::function<void()> act;
    bool cache_rises, refs_rise;
  };
  // Order matters: the first case interns "org-1", which is why later cases using that suffix
  // leave the refs alone. Storing an identical record still raises the cache's generation, unlike
  // the range stamps tested below.
  const Case cases[] = {
      {"a new record naming a new organisation", [&] { cache.Store("a", FullVBRJob("a", "1")); },
       true, true},
      {"the same record again", [&] { cache.Store("a", FullVBRJob("a", "1")); }, true, false},
      {"a page", [&] { cache.StorePage(std::vector{FullVBRJob("b", "1")}); }, true, false},
      {"an empty page", [&] { cache.StorePage(std::span<const veeam::VBRJob>()); }, false, false},
      {"a ref already handed out", [&] { refs.Intern("org-1"); }, false, false},
      {"a new ref", [&] { refs.Intern("org-2"); }, false, true},
  };
  for (const Case& c : cases) {
    const std::uint64_t cache_before = cache.Generation();
    const std::uint64_t refs_before = refs.Generation();
    c.act();
    EXPECT_EQ(cache.Generation() > cache_before, c.cache_rises) << c.what;
    EXPECT_EQ(refs.Generation() > refs_before, c.refs_rise) << c.what;
  }
}

// A range's stamp moves with a store that changes one of its entries, with new entries and with
// removals that move entries into it, and with nothing else: a store of the very record held
// leaves every stamp as it was, whichever member a change touches.
TEST(RecordCache, RangesAreStampedOnlyWhenTheirEntriesChange) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> cache(refs);
  constexpr std::size_t kRange = store::RecordCache<veeam::VBRJob>::kRangeEntries;
  const auto key = [](std::size_t n) { return "job-" + std::to_string(n); };
  // Positions with n % 7 == 2 get a job without an assigned company. Clearing the company there
  // would change nothing, so the "no longer assigned" case must use another position.
  const auto job = [&](std::size_t n) { return FullVBRJob(key(n), std::to_string(n % 7)); };
  std::vector<veeam::VBRJob> all;
  // Two full ranges and ten entries more give three ranges, matching the three flags of each case.
  for (std::size_t n = 0; n < 2 * kRange + 10; ++n) all.push_back(job(n));
  cache.StorePage(all);
  const auto stamps = [&] {
    return cache.Read([](const auto& view) {
      return std::vector<std::uint64_t>(view.RangeStamps().begin(), view.RangeStamps().end());
    });
  };
  // The closure keeps its own copies of n and edit, as it runs after this call has returned. It
  // edits a fresh job(n), so an earlier edit of the same entry is undone by the same store: "a
  // cold flag" also sets RetentionLimit back from 15 to 14.
  const auto changed = [&](std::size_t n, const std::function<void(veeam::VBRJob&)>& edit) {
    return [&, n, edit] {
      veeam::VBRJob j = job(n);
      edit(j);
      cache.Store(key(n), j);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<bool> moved;  // by range
  };
  const Case cases[] = {
      {"the same record", [&] { cache.Store(key(5), job(5)); }, {false, false, false}},
      {"the same page", [&] { cache.StorePage(all); }, {false, false, false}},
      {"removal from the second range on",
       [&] {
         // Everything but one entry of the second range is stored again unchanged. Those stores
         // must count for the run without moving stamps, so the first range stays as it was; the
         // last range falls from ten entries to nine, and the "new" record at the end fills it up
         // again.
         cache.BeginRun();
         for (std::size_t n = 0; n < all.size(); ++n) {
           if (n != kRange + 3) cache.Store(key(n), all[n]);
         }
         (void)cache.RemoveNotStoredThisRun();
       },
       {false, true, true}},
      {"a longer name", changed(5, [](auto& j) { j.Name += "x"; }), {true, false, false}},
      {"the name back", [&] { cache.Store(key(5), job(5)); }, {true, false, false}},
      {"a shorter message",
       changed(kRange, [](auto& j) { j.FailureMessage.Text = "\"\""; }),
       {false, true, false}},
      {"a shared text",
       changed(kRange + 1, [](auto& j) { j.Destination = "Elsewhere"; }),
       {false, true, false}},
      {"a cold number", changed(3, [](auto& j) { j.RetentionLimit = 15; }), {true, false, false}},
      {"a cold flag",
       changed(3, [](auto& j) { j.IsGfsOptionEnabled = false; }),
       {true, false, false}},
      {"a scraped number",
       changed(2 * kRange + 1, [](auto& j) { j.TransferredData = 1; }),
       {false, false, true}},
      {"a status",
       changed(2 * kRange + 1, [](auto& j) { j.Status = "Success"; }),
       {false, false, true}},
      {"the organisation",
       changed(2 * kRange + 1, [](auto& j) { j.OrganizationUID = "org-x"; }),
       {false, false, true}},
      {"the assigned company",
       changed(kRange + 2, [](auto& j) { j.MappedOrganizationUID = "mapped-x"; }),
       {false, true, false}},
      {"no longer assigned",
       changed(kRange + 4, [](auto& j) { j.MappedOrganizationUID.clear(); }),
       {false, true, false}},
      {"enabled", changed(7, [](auto& j) { j.IsEnabled = false; }), {true, false, false}},
      {"a last run", changed(7, [](auto& j) { j.LastRun.Nanos = 1; }), {true, false, false}},
      {"stored under another key",
       changed(8, [](auto& j) { j.InstanceUID = "other"; }),
       {true, false, false}},
      {"a new record", [&] { cache.Store("new", job(1)); }, {false, false, true}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint64_t> before = stamps();
    c.act();
    // The stamps are compared with those taken just before the case, not with the initial ones,
    // because changes pile up in the one cache.
    const std::vector<std::uint64_t> after = stamps();
    ASSERT_EQ(after.size(), c.moved.size()) << c.what;
    for (std::size_t r = 0; r < after.size(); ++r) {
      EXPECT_EQ(after[r] != before[r], c.moved[r]) << c.what << ", range " << r;
      // A stamp may not run ahead of the cache's generation.
      EXPECT_LE(after[r], cache.Generation()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tallisk
