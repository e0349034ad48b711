/*
 * Pins down which bodies the JSON decoders accept, the values they give back, and what their
 * errors may reveal. Most tests walk a table, either of bodies that must fail or of bodies paired
 * with the result expected. A page body must be a single JSON value and nothing more, whereas the
 * login decoder stops after its first value, so trailing text fails in one table and passes in the
 * other. The other tests look for state leaking between calls: buffers a thread reuses, old text
 * beyond a body's end, and threads decoding at the same time.
 */
#include "veeam/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/console_records.h"

namespace tallisk::veeam {
namespace {

namespace console = tallisk::testing::console;

// Pages as the console writes them; what each decodes to is shown in console_records_test.cpp.
const std::string kVBRJobsText =
    console::Page({console::kVBRJob, console::kVBRJobNeverRan}, 250, 100);
const std::string kVBOJobsText = console::Page({console::kVBOJob}, 1);
// The views borrow the strings' storage. Globals in one source file are initialised in order of
// declaration, so the strings must stay above them.
const std::string_view kVBRJobsPage = kVBRJobsText;
const std::string_view kVBOJobsPage = kVBOJobsText;

// Bodies that must fail whole, whatever comes before the fault.
TEST(DecodeVBRJobs, MalformedOrMistypedBodiesFailWhole) {
  // The brackets balance, so the value is well-formed JSON and only its depth can make it fail. It
  // is used under an unknown key, which shows that the nesting limit holds for skipped values too.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Integers are judged by spelling, not value: 250.0 and 2.5e2 are whole numbers but still fail
  // for total. 9223372036854775808 is one above the largest 64-bit signed integer, and
  // -9223372036854775809 one below the smallest. Times need a real calendar day and a zone, so 30
  // February and a time without Z both fail. A rate of 1e400 fails because it is beyond the range
  // of a double.
  const std::string cases[] = {
      // not exactly one object or null
      "",
      " \n\t",
      "[]",
      R"("page")",
      "100",
      "true",
      "{} x",
      "{}{}",
      "{} []",
      "null null",
      "null x",
      "nul",
      "nullx",
      "\xEF\xBB\xBF{}",
      R"({"data":[])",
      R"({"data":[]}})",
      // unknown keys are skipped but must still be valid JSON
      R"({"links":[1,,2],"data":[]})",
      R"({"links":[1 2]})",
      R"({"links":{"a" 1}})",
      R"({"links":{"a":1,}})",
      R"({"links":{1:2}})",
      R"({"links":01})",
      R"({"links":-})",
      R"({"links":1.})",
      R"({"links":.5})",
      R"({"links":1e})",
      R"({"links":tru})",
      R"({"links":nul})",
      R"({"links":"\q"})",
      R"({"li\qnks":1})",
      "{\"links\":\"a\x01\"}",
      R"({"data":[{"_links":{"self":[{"href":}]}}]})",
      "{\"links\":" + deep + "}",
      // kinds are strict
      R"({"meta":{"pagingInfo":{"total":250.0}}})",
      R"({"meta":{"pagingInfo":{"total":2.5e2}}})",
      R"({"meta":{"pagingInfo":{"total":1E2}}})",
      R"({"meta":{"pagingInfo":{"total":9223372036854775808}}})",
      R"({"meta":{"pagingInfo":{"total":-9223372036854775809}}})",
      R"({"meta":{"pagingInfo":{"total":"250"}}})",
      R"({"meta":{"pagingInfo":{"total":true}}})",
      R"({"meta":{"pagingInfo":[]}})",
      R"({"meta":[]})",
      R"({"meta":"x"})",
      R"({"data":{}})",
      R"({"data":"[]"})",
      R"({"data":[1]})",
      R"({"data":[[]]})",
      R"({"data":[{"isEnabled":"true"}]})",
      R"({"data":[{"isEnabled":1}]})",
      R"({"data":[{"instanceUid":5}]})",
      R"({"data":[{"name":["a"]}]})",
      R"({"data":[{"name":{}}]})",
      R"({"data":[{"lastDuration":"5"}]})",
      R"({"data":[{"lastRun":""}]})",
      R"({"data":[{"lastRun":"2024-02-30T00:00:00Z"}]})",
      R"({"data":[{"lastRun":"2024-03-01T01:00:00"}]})",
      R"({"data":[{"lastRun":1709251200}]})",
      R"({"data":[{"processingRate":"1.5"}]})",
      R"({"data":[{"processingRate":1e400}]})",
      R"({"data":[{"processingRate":-1e309}]})",
      R"({"data":[{"retentionLimit":14.5}]})",
      // a good first record does not save the page
      R"({"data":[{"instanceUid":"a"},{"instanceUid":"b","isEnabled":"yes"}]})",
      // faults after the records
      R"({"data":[{"instanceUid":"a"}],"meta":{"pagingInfo":{"total":"1"}}})",
      R"({"data":[{"instanceUid":"a"}],"links":[}})",
  };
  // Messages show at most 80 characters of the body, because the deeply nested one is over 10,000
  // long.
  for (const std::string& body : cases) {
    const Result<VBRJobs> page = DecodeVBRJobs(body);
    EXPECT_FALSE(page.has_value()) << body.substr(0, 80);
    // EXPECT_FALSE lets the loop go on after a body that wrongly decodes, so the error is read
    // only when there is one.
    if (!page) {
      EXPECT_FALSE(page.error().message.empty()) << body.substr(0, 80);
    }
  }
}

// In the isRemoving case the null is acceptable and the quoted "false" after it is the fault. The
// registeredBy cases hold broken JSON rather than a wrong kind, so that member's value has to be
// parsed in full and not just stepped over.
TEST(DecodeVBOOrganizations, MistypedMembersOfOtherRecordsFailWhole) {
  const char* const cases[] = {
      R"({"data":[{"protectedServices":"Exchange"}]})",
      R"({"data":[{"protectedServices":[1]}]})",
      R"({"data":[{"protectedServices":{}}]})",
      R"({"data":[{"_embedded":[]}]})",
      R"({"data":[{"isRemoving":null,"isBackedUp":"false"}]})",
      R"({"data":[{"registeredBy":[1,,2]}]})",
      R"({"data":[{"registeredBy":{"a":01}}]})",
  };
  for (const char* body : cases) EXPECT_FALSE(DecodeVBOOrganizations(body).has_value()) << body;
  // The list member is given an object and the object member a list; even when empty, one does not
  // stand for the other. A number is no substitute for a boolean inside the nested object either.
  EXPECT_FALSE(DecodeVBROrganizations(R"({"data":[{"permissions":{}}]})").has_value());
  EXPECT_FALSE(DecodeVBROrganizations(R"({"data":[{"companyServices":[]}]})").has_value());
  EXPECT_FALSE(
      DecodeVBROrganizations(R"({"data":[{"companyServices":{"isFileLevelRestoreEnabled":0}}]})")
          .has_value());
  // A decimal point after the seconds must be followed by at least one digit.
  EXPECT_FALSE(DecodeVBOJobs(R"({"data":[{"nextRun":"2024-03-01T01:00:00.Z"}]})").has_value());
}

TEST(DecodeVBRJobs, AcceptedBodiesGiveExactValues) {
  struct Case {
    std::string body;
    VBRJobs want;
  };
  // Builds a page with one default record and lets the caller set just the fields that should
  // differ. As whole pages are compared, each field left alone is checked as well. An empty edit
  // therefore means one blank record, which is not the same as the empty page written {}:
  // "data":[null] gives the former, "data":null the latter.
  const auto job = [](auto&& edit) {
    VBRJobs page;
    edit(page.Data.emplace_back());
    return page;
  };
  const auto total = [](std::int64_t t) { return VBRJobs{.Meta = {{.Total = t}}}; };
  // Sixty digits, more than any 64-bit integer holds. Numbers are converted only for typed
  // members, so this one must pass when skipped under an unknown key and come back digit for digit
  // from a member that keeps raw text.
  const std::string huge = "123456789012345678901234567890123456789012345678901234567890";
  const Case cases[] = {
      {"null", {}},
      {" \r\n\t null \n", {}},
      {"{}", {}},
      {"\n {} \n", {}},
      {R"({"data":null})", {}},
      {R"({"data":[]})", {}},
      {R"({"meta":null,"data":[]})", {}},
      {R"({"meta":{}})", {}},
      {R"({"meta":{"pagingInfo":{"total":250}}})", total(250)},
      {R"({"meta":{"pagingInfo":{"total":-0}}})", total(0)},
      {R"({"meta":{"pagingInfo":{"total":9223372036854775807}}})", total(INT64_MAX)},
      {R"({"meta":{"pagingInfo":{"total":-9223372036854775808}}})", total(INT64_MIN)},
      {R"({"meta":{"pagingInfo":{"total":null,"count":3}}})", {.Meta = {{.Count = 3}}}},
      {R"({"data":[null]})", job([](VBRJob&) {})},
      {R"({"data":[{}]})", job([](VBRJob&) {})},
      {R"({"data":[{"lastRun":null}]})", job([](VBRJob&) {})},
      {R"({"data":[{"instanceUid":null,"name":null,"isEnabled":null,"lastDuration":null}]})",
       job([](VBRJob&) {})},
      // key matching: exact, else letter case only
      {R"({"data":[{"InstanceUid":"a"}]})", job([](VBRJob& j) { j.InstanceUID = "a"; })},
      {R"({"data":[{"INSTANCEUID":"a"}]})", job([](VBRJob& j) { j.InstanceUID = "a"; })},
      {R"({"DATA":[{"instanceuid":"a"}],"Meta":{"PAGINGINFO":{"Total":3}}})",
       [] {
         // Built by hand because the helpers above fill either the records or the total, and this
         // page needs both.
         VBRJobs p = {.Meta = {{.Total = 3}}};
         p.Data.push_back({.InstanceUID = "a"});
         return p;
       }()},
      {"{\"data\":[{\"bottlenec\u212A\":\"Source\",\"\u017FtatuS\":\"Failed\"}]}",
       job([](VBRJob& j) {
         // The key in the body ends in U+212A, the Kelvin sign, and the next one starts with
         // U+017F, the long s. Unicode case folding takes them to k and s, so a comparison that
         // folds ASCII letters alone would miss both members.
         j.Bottleneck = "Source";
         j.Status = "Failed";
       })},
      {R"({"data":[{"instance_uid":"a","instanceUidx":"b"}]})", job([](VBRJob&) {})},
      {R"({"data":[{"instance\u0055id":"a"}]})", job([](VBRJob& j) { j.InstanceUID = "a"; })},
      // unknown keys with any valid value, at any depth
      {R"({"links":{"a":[1,{"b":null},true,"x",-1.5e-3]},"data":[{"extra":[[[]]],"name":"n"}]})",
       job([](VBRJob& j) { j.Name = "n"; })},
      {R"({"links":)" + huge + R"(,"data":[{"x":1e400,"y":-)" + huge + R"(}]})",
       job([](VBRJob&) {})},
      // the last of repeated keys wins
      {R"({"data":[{"name":"a","name":"b"}]})", job([](VBRJob& j) { j.Name = "b"; })},
      {R"({"data":[{"name":"a"}],"data":[{"name":"c"}]})", job([](VBRJob& j) { j.Name = "c"; })},
      {R"({"data":[{"name":"a","name":null}]})", job([](VBRJob&) {})},
      // numbers
      {R"({"data":[{"processingRate":5}]})", job([](VBRJob& j) { j.ProcessingRate = 5; })},
      {R"({"data":[{"processingRate":-2.5E+2}]})", job([](VBRJob& j) { j.ProcessingRate = -250; })},
      {R"({"data":[{"processingRate":1e-400}]})", job([](VBRJob&) {})},
      // "any" members hold the value as written, never interpreted
      {R"({"data":[{"failureMessage":"x\u0041\n"}]})",
       job([](VBRJob& j) { j.FailureMessage.Text = R"("x\u0041\n")"; })},
      {R"({"data":[{"failureMessage":)" + huge + "}]}",
       job([&](VBRJob& j) { j.FailureMessage.Text = huge; })},
      {R"({"data":[{"lastEndTime":  [ 1, {"a" :null} ]  ,"failureMessage":false}]})",
       job([](VBRJob& j) {
         // Blanks inside the value are kept and those around it dropped: the stored text runs from
         // the opening bracket to the closing one.
         j.LastEndTime.Text = R"([ 1, {"a" :null} ])";
         j.FailureMessage.Text = "false";
       })},
      {R"({"data":[{"lastEndTime":{}}]})", job([](VBRJob& j) { j.LastEndTime.Text = "{}"; })},
      // escapes are resolved in text members
      {R"({"data":[{"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00"}]})",
       job([](VBRJob& j) { j.Name = "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Result<VBRJobs> page = DecodeVBRJobs(c.body);
    // Must stop here on failure, as the next line dereferences the page.
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(*page, c.want);
  }
}

TEST(DecodeVBROrganizations, ResellerUidOfAnyKindDecodesAlike) {
  struct Case {
    const char* value;
    const char* want;
  };
  // The text comes back as written, with quotes and exponent untouched. The exception is null,
  // which gives an empty text and not the word null.
  const Case cases[] = {
      {R"("1a2b")", R"("1a2b")"},
      {"42", "42"},
      {R"({"a":[1]})", R"({"a":[1]})"},
      {"null", ""},
      {"[]", "[]"},
      {"-0.5e-7", "-0.5e-7"},
  };
  for (const Case& c : cases) {
    const std::string body =
        std::string(R"({"data":[{"instanceUid":"u","resellerUid":)") + c.value + "}]}";
    const Result<VBROrganizations> page = DecodeVBROrganizations(body);
    ASSERT_TRUE(page.has_value()) << body << ": " << page.error().message;
    ASSERT_EQ(page->Data.size(), 1u);
    EXPECT_EQ(page->Data[0].InstanceUID, "u");
    EXPECT_EQ(page->Data[0].ResellerUID.Text, c.want) << body;
  }
}

TEST(DecodeVBRJobs, TextsEndUpValidUTF8) {
  struct Case {
    std::string body;
    std::string name;
  };
  // Some literals are split because a C++ hex escape takes every hex digit that follows: \xFF
  // directly before b would be read as one longer escape. In the case with two backslashes, JSON
  // sees an escaped backslash and then the plain letters ud800, so there is nothing to replace.
  const Case cases[] = {
      {"{\"data\":[{\"name\":\"a\xFF"
       "b\"}]}",
       "a\xEF\xBF\xBD"
       "b"},
      {"{\"data\":[{\"name\":\"\xC0\x80\"}]}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{\"data\":[{\"name\":\"\xE2\x82\"}]}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"data":[{"name":"x\ud800y"}]})", "x\xEF\xBF\xBDy"},
      {R"({"data":[{"name":"\udc00"}]})", "\xEF\xBF\xBD"},
      {R"({"data":[{"name":"\ud800\u0041"}]})",
       "\xEF\xBF\xBD"
       "A"},
      {R"({"data":[{"name":"\\ud800"}]})", "\\ud800"},
      // a faulty key no longer names the member; a faulty unknown value is still skipped
      {"{\"data\":[{\"na\xFFme\":\"x\",\"name\":\"n\"}]}", "n"},
      {"{\"data\":[{\"links\":[\"\xFF\",\"\\udc00\"],\"name\":\"n\"}]}", "n"},
  };
  for (const Case& c : cases) {
    const Result<VBRJobs> page = DecodeVBRJobs(c.body);
    ASSERT_TRUE(page.has_value()) << c.body << ": " << page.error().message;
    ASSERT_EQ(page->Data.size(), 1u);
    EXPECT_EQ(page->Data[0].Name, c.name) << c.body;
  }
  const Result<VBROrganizations> org =
      DecodeVBROrganizations("{\"data\":[{\"loginUrl\":\"h\xFF\",\"permissions\":[\"\\ud800\"]}]}");
  ASSERT_TRUE(org.has_value()) << org.error().message;
  EXPECT_EQ(org->Data[0].LoginURL.Text, "\"h\xEF\xBF\xBD\"");
  EXPECT_EQ(org->Data[0].Permissions, (std::vector<RawJSON>{{R"("\uFFFD")"}}));
}

// A thread's parser serves every kind of record in turn and starts afresh once handed back.
TEST(DecodeVBRJobs, OneThreadDecodesAlikeAcrossKindsAndReleases) {
  const std::string jobs = R"({"data":[{"instanceUid":"j1","name":"job"}]})";
  // The name alone is 3 MiB, so each round takes the thread's parser from a small body to a large
  // one and back to a small one of another kind.
  const std::string large = "{\"data\":[{\"name\":\"" + std::string(3 << 20, 'x') + "\"}]}";
  const std::string companies = R"({"data":[{"instanceUid":"c1","name":"company"}]})";
  // The second round matters most: it decodes after the buffers were released at the end of the
  // first.
  for (int round = 0; round < 2; ++round) {
    const Result<VBRJobs> a = DecodeVBRJobs(jobs);
    const Result<VBRJobs> big = DecodeVBRJobs(large);
    const Result<VBROrganizations> b = DecodeVBROrganizations(companies);
    ASSERT_TRUE(a.has_value() && big.has_value() && b.has_value());
    // Checked only after all three decodes, so a result that still pointed into the parser's
    // reused memory would show up here.
    EXPECT_EQ(a->Data.at(0).Name, "job");
    EXPECT_EQ(big->Data.at(0).Name.size(), std::size_t{3} << 20);
    EXPECT_EQ(b->Data.at(0).Name, "company");
    ReleaseDecodeBuffers();
  }
}

// Repairing bytes must not rescue a body that is broken for another reason.
TEST(DecodeVBRJobs, RepairDoesNotRescueOtherFaults) {
  // Each body pairs a repairable fault with a lasting one, or has its bad byte where no repair can
  // help. Outside a string, U+FFFD is no more valid JSON than the byte it replaces. C2 A0 is valid
  // UTF-8 for a no-break space, but JSON does not count that as white space. A repaired text is
  // still a text, so it cannot serve as a boolean or a time.
  const std::string cases[] = {
      "{\"data\":[]}\xFF",
      "\xFF{\"data\":[]}",
      "{\xFF\"data\":[]}",
      "{\"data\":[\xC2\xA0]}",
      "{\"data\":[{\"name\":\"\xFF\\q\"}]}",
      "{\"data\":[{\"name\":\"\xFF\"}],\"x\":[1,,2]}",
      "{\"data\":[{\"isEnabled\":\"\xFF\"}]}",
      "{\"data\":[{\"lastRun\":\"\\ud800\"}]}",
      R"({"data":[{"name":"\ud800"}],"meta":{"pagingInfo":{"total":1.5}}})",
  };
  for (const std::string& body : cases) {
    EXPECT_FALSE(DecodeVBRJobs(body).has_value()) << body;
  }
}

TEST(DecodeVBRJobs, FailureNamesTheMemberWithoutQuotingItsValue) {
  // The first record is good, so the path must carry the index of the second, counted from zero:
  // data[1].
  const Result<VBRJobs> page =
      DecodeVBRJobs(R"({"data":[{"lastRun":"2024-03-01T01:00:00Z"},{"lastRun":"soon-ish"}]})");
  ASSERT_FALSE(page.has_value());
  EXPECT_NE(page.error().message.find("data[1].lastRun"), std::string::npos)
      << page.error().message;
  EXPECT_EQ(page.error().message.find("soon-ish"), std::string::npos) << page.error().message;

  // Members outside a list are named by their keys alone, joined with dots.
  const Result<VBRJobs> total = DecodeVBRJobs(R"({"meta":{"pagingInfo":{"total":250.0}}})");
  ASSERT_FALSE(total.has_value());
  EXPECT_NE(total.error().message.find("meta.pagingInfo.total"), std::string::npos)
      << total.error().message;
}

TEST(DecodeLoginResult, ReadsTheFirstValueOnly) {
  struct Case {
    std::string body;
    loginResult want;
  };
  const loginResult tokens{.AccessToken = "eyJhbGciOi.a",
                           .TokenType = "bearer",
                           .RefreshToken = "r-1",
                           .ExpiresIn = 3600};
  const std::string object =
      R"({"access_token":"eyJhbGciOi.a","token_type":"bearer","refresh_token":"r-1","expires_in":3600})";
  // The end of the first value has to be found by real parsing: in a}b\"{ the braces and the
  // escaped quote belong to the token and close nothing. What follows the value may be anything,
  // even invalid UTF-8 or an unclosed string. The mfa_token member keeps raw JSON, so a text stays
  // in its quotes. Null members keep their defaults.
  const Case cases[] = {
      {object, tokens},
      {" \n" + object + " \n", tokens},
      {object + "trailing text", tokens},
      {object + "{\"access_token\":\"other\"}", tokens},
      {object + "]]]\"unclosed", tokens},
      {object + "\xFF\xFE", tokens},
      {R"({"ACCESS_TOKEN":"eyJhbGciOi.a","Token_Type":"bearer","refresh_token":"r-1","expires_in":3600})",
       tokens},
      {R"({"access_token":"a}b\"{","token_type":"Bearer"}x)",
       {.AccessToken = "a}b\"{", .TokenType = "Bearer"}},
      {R"({"access_token":"a","mfa_token":{"x":[1]},"encrypted_code":null,"scope":"all"})",
       {.AccessToken = "a", .MfaToken = {R"({"x":[1]})"}}},
      // the console's answer to an account with multi-factor authentication
      {R"({"access_token":null,"token_type":null,"refresh_token":null,"expires_in":300,"mfa_token":"m-1","encrypted_code":null})",
       {.MfaToken = {R"("m-1")"}, .ExpiresIn = 300}},
      {"null", {}},
      {"null}", {}},
      {"{}garbage", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Result<loginResult> got = DecodeLoginResult(c.body);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DecodeLoginResult, BadFirstValueFails) {
  // Leniency starts only once the first value is complete, so a missing brace, a wrong bracket or
  // a trailing comma still fails. The word nullx fails although null} passes: a letter runs on
  // from the literal, whereas a brace ends it.
  const char* const cases[] = {
      "",
      "   \n",
      "[]",
      R"("token")",
      "42",
      "true",
      R"({"access_token":"a")",
      R"({"access_token":"a"])",
      R"({"access_token":"a",})",
      R"({"expires_in":3600.5})",
      R"({"expires_in":"3600"})",
      R"({"access_token":42})",
      R"({"token_type":true})",
      R"({"refresh_token":["r"]})",
      "nullx",
  };
  for (const char* body : cases) EXPECT_FALSE(DecodeLoginResult(body).has_value()) << body;
  // The one message whose full wording is fixed here.
  EXPECT_EQ(DecodeLoginResult("").error().message, "unexpected end of JSON input");
}

TEST(DecodeLoginResult, FailureTextNeverHoldsTheTokens) {
  // Both tokens share the marker s3cr3t, so a single search finds a leak of either. The fault lies
  // after the tokens in the first two bodies, inside a token in the third, and in the fourth the
  // token itself is the malformed text, where an error quoting its surroundings would give it
  // away.
  const char* const cases[] = {
      R"({"access_token":"s3cr3t-access","refresh_token":"s3cr3t-refresh","expires_in":"soon"})",
      R"({"access_token":"s3cr3t-access","refresh_token":"s3cr3t-refresh","token_type":1})",
      R"({"access_token":"s3cr3t-access\q","refresh_token":"s3cr3t-refresh"})",
      R"({"refresh_token":"s3cr3t-refresh","access_token":s3cr3t-access})",
  };
  for (const char* body : cases) {
    const Result<loginResult> got = DecodeLoginResult(body);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_EQ(got.error().message.find("s3cr3t"), std::string::npos) << got.error().message;
  }
}

TEST(DecodeVBRJobs, OversizedPageDecodesAndLaterPagesStillDo) {
  std::string big = R"({"data":[)";
  for (int i = 0; i < 4000; ++i) {
    if (i) big += ',';
    big +=
        R"({"instanceUid":"3f2b6c1e-8a4d-4c2e-9b7a-1d5e6f7a8b9c","name":"SQL Servers - Daily","status":"Success","isEnabled":true,"destination":"Default Backup Repository"})";
  }
  big += "]}";
  // A record with its comma takes 162 bytes, so 4000 of them come to about 648,000, above the
  // 524,288 required here. The check keeps the test honest if the record is ever shortened.
  ASSERT_GT(big.size(), std::size_t{1} << 19);
  const Result<VBRJobs> first = DecodeVBRJobs(big);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->Data.size(), 4000u);
  // Runs on the same thread straight after the large page, so anything that page left behind would
  // affect this one.
  const Result<VBRJobs> second = DecodeVBRJobs(kVBRJobsPage);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->Data.size(), 2u);
}

// A body received into a std::string is parsed where it lies, reading into its spare capacity:
// whatever an earlier, longer text left there must never count, neither as more JSON nor as
// trailing content, and the answer must not differ from the copied one.
TEST(DecodeVBRJobs, BodyParsedInPlaceEndsAtItsSize) {
  const std::string page(kVBRJobsPage);
  const std::string repairable = std::string(R"({"data":[{"name":"a)") + "\xFF" + R"(b"}]})";
  struct Case {
    std::string what;
    std::string text;  // written first; the body is then cut back to `size`
    std::size_t size;
    bool decodes;
  };
  // The cut cases are the telling ones. The missing half, or the whole old page, still lies in
  // memory right after the body, so a parser that ran past the size could find the rest and
  // succeed where it must fail. In the last case the leftover holds a mistyped name, which would
  // turn a success into a failure if it were read during the repair.
  const Case cases[] = {
      {"garbage after the value", page + " trailing garbage", page.size(), true},
      {"the rest of the value after a cut", page, page.size() / 2, false},
      {"an empty body over an old page", page, 0, false},
      {"an invalid byte after the value", page + "\xFF", page.size(), true},
      {"invalid UTF-8 inside, repaired", repairable + R"(,{"name":1}]})", repairable.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    // The order matters. Reserving first lets the longer text fit without a new allocation, and
    // shrinking afterwards keeps the capacity, so the old text stays behind the body's terminator.
    // The assertion below confirms that the spare room is really there.
    body.reserve(c.text.size() + kBodyPadding);
    body = c.text;
    body.resize(c.size);
    ASSERT_GE(body.capacity() - body.size(), kBodyPadding);
    const Result<VBRJobs> in_place = DecodeVBRJobs(body);
    // Reads the same body again through a view, so the call before it must have left the text
    // intact, even where bytes needed repair.
    const Result<VBRJobs> copied = DecodeVBRJobs(std::string_view(body));
    ASSERT_EQ(in_place.has_value(), c.decodes) << (in_place ? "" : in_place.error().message);
    ASSERT_EQ(copied.has_value(), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(*in_place, *copied);
    } else {
      // Both routes must also fail with the same words, so callers cannot tell which one was
      // taken.
      EXPECT_EQ(in_place.error().message, copied.error().message);
    }
  }
}

TEST(DecodeVBRJobs, ThreadsDecodingAtOnceGetTheirOwnResults) {
  // The expected pages are decoded before any thread starts and are only read afterwards.
  const VBRJobs want = *DecodeVBRJobs(kVBRJobsPage);
  const VBOJobs want_vbo = *DecodeVBOJobs(kVBOJobsPage);
  std::vector<std::thread> threads;
  // Sized up front with one slot per thread. Separate int elements may be written at the same time
  // without a lock, which would not hold for a vector<bool>.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. The
    // rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          const Result<VBRJobs> got = DecodeVBRJobs(kVBRJobsPage);
          good[t] += got.has_value() && *got == want;
          // Even threads mix failures in with good pages and odd ones mix in bodies needing
          // repair, so neither path may disturb another thread's parser.
          good[t] += !DecodeVBRJobs("{\"data\":[{\"name\":1}]}").has_value();
        } else {
          const Result<VBOJobs> got = DecodeVBOJobs(kVBOJobsPage);
          good[t] += got.has_value() && *got == want_vbo;
          good[t] += DecodeVBOJobs("{\"data\":[{\"name\":\"\xFF\"}]}").has_value();
        }
      }
    });
  }
  // Joining makes the counts safe to read, and destroying a thread that was not joined would end
  // the program.
  for (std::thread& thread : threads) thread.join();
  // Two checks in each of 200 passes add one apiece, hence 400.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 400) << t;
}

}  // namespace
}  // namespace tallisk::veeam
