#include "http/basic_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <optional>

#include "http/authorization.h"

namespace tallisk::http {
namespace {

// Made by htpasswd -nbBC 4 alice secret: a hash from a tool other than the one that checks it.
constexpr const char* kAliceHash = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";
// "secret" under one salt in each accepted variant, and "other" under another salt.
constexpr const char* kSecret2a = "$2a$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
// The three hashes of "secret" differ only in the letter after "$2", so a failure of just one
// points to the handling of its prefix. Cost 04 is bcrypt's lowest and keeps the tests quick.
constexpr const char* kSecret2b = "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
constexpr const char* kSecret2y = "$2y$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
constexpr const char* kOtherHash = "$2b$04$zyxwvutsrqponmlkjihgfeoEG75ieRiMxivbt62jo80oWmRUDHZ.e";

TEST(AuthorizationTest, Base64) {
  // Decoding is strict: whole groups of four, padding only at the end, no white space and no
  // URL-safe '-' or '_'. "Zg==" carries 12 bits, of which the first 8 are 'f'; "Z===" has only 6,
  // too few for a byte. The "AP8=" row gives its length because the result starts with a NUL.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"AP8=", std::string("\0\xff", 2)},
      {"Zg=", std::nullopt},
      {"Zg", std::nullopt},
      {"=Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zm9v====", std::nullopt},
      {"Zm 9", std::nullopt},
      {"Zm-_", std::nullopt},
      {"Zg=a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(DecodeBase64(text), expected) << text;
}

TEST(AuthorizationTest, BasicCredentials) {
  struct Row {
    const char* header;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The scheme ignores case but must be followed by a space or tab, and white space around the
  // credentials is dropped. An empty user or password is still valid; a missing colon is not.
  const Row rows[] = {
      {"Basic YWxpY2U6c2VjcmV0", {{"alice", "secret"}}},
      {"basic YWxpY2U6c2VjcmV0", {{"alice", "secret"}}},
      {"BASIC \t YWxpY2U6c2VjcmV0  ", {{"alice", "secret"}}},
      {"Basic YTpiOmM=", {{"a", "b:c"}}},  // the user ends at the first colon
      {"Basic YWxpY2U6", {{"alice", ""}}},
      {"Basic OnNlY3JldA==", {{"", "secret"}}},
      {"Basic YWxpY2U=", std::nullopt},  // no colon
      {"Basic", std::nullopt},
      {"Basic ", std::nullopt},
      {"BasicYWxpY2U6c2VjcmV0", std::nullopt},
      {"Bearer YWxpY2U6c2VjcmV0", std::nullopt},
      {"Basik YWxpY2U6c2VjcmV0", std::nullopt},
      {"Basic YWxpY2U6c2VjcmV0=", std::nullopt},
      {"Basic YWxp Y2U6c2VjcmV0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    auto parsed = ParseBasicAuthorization(row.header);
    // Stops on a mismatch, so a parsed header below always has an expected pair to read.
    ASSERT_EQ(parsed.has_value(), row.expected.has_value()) << row.header;
    if (parsed) {
      EXPECT_EQ(parsed->user, row.expected->first) << row.header;
      EXPECT_EQ(parsed->password, row.expected->second) << row.header;
    }
  }
}

TEST(BcryptTest, AcceptsTheThreeVariantsAndOnlyTheRightPassword) {
  for (const char* hash : {kAliceHash, kSecret2a, kSecret2b, kSecret2y}) {
    EXPECT_TRUE(BcryptMatches("secret", hash)) << hash;
    EXPECT_FALSE(BcryptMatches("Secret", hash)) << hash;
    EXPECT_FALSE(BcryptMatches("", hash)) << hash;
    // The library would read a C string and stop at the NUL.
    EXPECT_FALSE(BcryptMatches(std::string_view("secret\0x", 8), hash)) << hash;
  }
  EXPECT_TRUE(BcryptMatches("other", kOtherHash));
  // A malformed or empty hash is a plain mismatch, not an error the caller must handle.
  EXPECT_FALSE(BcryptMatches("secret", "not a hash"));
  EXPECT_FALSE(BcryptMatches("secret", ""));
}

std::string Header(std::string_view user_password) {
  // Base64 needs four characters per started group of three bytes, and EVP_EncodeBlock adds a NUL
  // that its result does not count. For the 12 bytes of "alice:secret" that is 16 + 1, cut back to
  // 16 below.
  std::string encoded(4 * ((user_password.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(user_password.data()),
                                static_cast<int>(user_password.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

// Counts the slow checks while doing the real one.
struct Counted {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  BasicAuth::Matcher Matcher() const {
    return [calls = calls](std::string_view password, const std::string& hash) {
      ++*calls;
      return BcryptMatches(password, hash);
    };
  }
};

TEST(BasicAuthTest, OutcomesAndWhatEachCosts) {
  const BasicAuthUsers users = {{"alice", kAliceHash}, {"bob", kOtherHash}};
  struct Row {
    std::optional<std::string> header;
    AuthOutcome outcome;
    const char* user;  // reported user
    int bcrypt_runs;
  };
  const Row rows[] = {
      {std::nullopt, AuthOutcome::kNoCredentials, "", 0},
      {"Bearer abc", AuthOutcome::kNoCredentials, "", 0},
      {Header("alice:secret"), AuthOutcome::kAccepted, "alice", 1},
      {Header("alice:wrong"), AuthOutcome::kWrongPassword, "alice", 1},
      {Header("bob:secret"), AuthOutcome::kWrongPassword, "bob", 1},
      // An unknown user pays for a bcrypt run like a known one, and is not named.
      {Header("carol:secret"), AuthOutcome::kUnknownUser, "", 1},
      {Header("Alice:secret"), AuthOutcome::kUnknownUser, "", 1},
  };
  for (const Row& row : rows) {
    Counted counted;
    BasicAuth auth(counted.Matcher());
    const AuthResult result = auth.Check(users, row.header ? &*row.header : nullptr);
    EXPECT_EQ(result.outcome, row.outcome) << row.header.value_or("<none>");
    EXPECT_EQ(result.user, row.user) << row.header.value_or("<none>");
    EXPECT_EQ(*counted.calls, row.bcrypt_runs) << row.header.value_or("<none>");
  }
  BasicAuth auth;
  EXPECT_EQ(auth.Check({}, nullptr).outcome, AuthOutcome::kAccepted) << "no users, no checks";
}

TEST(BasicAuthTest, ChecksAreRememberedOnlyForTheSameHashAndPassword) {
  Counted counted;
  BasicAuth auth(counted.Matcher());
  BasicAuthUsers users = {{"alice", kAliceHash}};
  const std::string right = Header("alice:secret");
  const std::string wrong = Header("alice:wrong");

  EXPECT_EQ(auth.Check(users, &wrong).outcome, AuthOutcome::kWrongPassword);
  EXPECT_EQ(auth.Check(users, &wrong).outcome, AuthOutcome::kWrongPassword);
  EXPECT_EQ(*counted.calls, 1) << "a failure is checked once";
  EXPECT_EQ(auth.RememberedForTesting(), 0u);

  EXPECT_EQ(auth.Check(users, &right).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(auth.Check(users, &right).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(auth.Check(users, &right).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(*counted.calls, 2) << "a success is checked once";
  EXPECT_EQ(auth.RememberedForTesting(), 1u);

  // A wrong password after a success is still refused.
  EXPECT_EQ(auth.Check(users, &wrong).outcome, AuthOutcome::kWrongPassword);
  const std::string wrong2 = Header("alice:wrong2");
  EXPECT_EQ(auth.Check(users, &wrong2).outcome, AuthOutcome::kWrongPassword);
  EXPECT_EQ(*counted.calls, 3);

  // A new hash for the user (the file changed): neither remembered outcome counts any more.
  users["alice"] = kOtherHash;
  EXPECT_EQ(auth.Check(users, &right).outcome, AuthOutcome::kWrongPassword);
  const std::string other = Header("alice:other");
  EXPECT_EQ(auth.Check(users, &other).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(auth.Check(users, &other).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(*counted.calls, 5);
  EXPECT_EQ(auth.RememberedForTesting(), 1u) << "one entry per user";
  users["alice"] = kAliceHash;
  EXPECT_EQ(auth.Check(users, &wrong).outcome, AuthOutcome::kWrongPassword);
  EXPECT_EQ(auth.Check(users, &right).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(*counted.calls, 6) << "the failure under this hash is still known";

  // Unknown users are remembered alike, and forgetting drops both kinds.
  const std::string carol = Header("carol:x");
  EXPECT_EQ(auth.Check(users, &carol).outcome, AuthOutcome::kUnknownUser);
  EXPECT_EQ(auth.Check(users, &carol).outcome, AuthOutcome::kUnknownUser);
  EXPECT_EQ(*counted.calls, 7);
  auth.Forget();
  EXPECT_EQ(auth.Check(users, &carol).outcome, AuthOutcome::kUnknownUser);
  EXPECT_EQ(auth.Check(users, &right).outcome, AuthOutcome::kAccepted);
  EXPECT_EQ(*counted.calls, 9);
}

// What a remembered outcome answers: the same user name as sent, the same hash and password, and
// nothing else. A refusal remembered for one name must answer no other, or how fast a refusal
// comes would tell which names exist.
TEST(BasicAuthTest, RememberedOutcomesAreKeyedByTheNameAsSent) {
  const BasicAuthUsers users = {{"alice", kAliceHash}};
  const struct {
    const char* first;
    const char* then;
    bool checked_again;  // the second needs a bcrypt run of its own
  } cases[] = {
      {"alice:wrong", "alice:wrong", false},
      {"alice:secret", "alice:secret", false},
      {"carol:guess", "carol:guess", false},
      {"carol:guess", "dave:guess", true},   // unknown both: the stand-in's hash alike
      {"alice:guess", "carol:guess", true},  // known, then unknown
      {"carol:guess", "alice:guess", true},  // unknown, then known
      {"alice:wrong", "Alice:wrong", true},  // the name as sent, case included
      {"alice:wrong", "alice:wrong2", true},
  };
  const std::string stand_in = UnknownUserHash(users);
  for (const auto& c : cases) {
    Counted counted;
    BasicAuth auth(counted.Matcher());
    const std::string first = Header(c.first);
    const std::string then = Header(c.then);
    (void)auth.Check(users, &first, stand_in);
    const int before = *counted.calls;
    (void)auth.Check(users, &then, stand_in);
    EXPECT_EQ(*counted.calls > before, c.checked_again) << c.first << " then " << c.then;
  }
}

// A new configuration keeps the successes of users whose hash it keeps.
TEST(BasicAuthTest, KeepDropsOnlyTheUsersWhoseHashChanged) {
  Counted counted;
  BasicAuth auth(counted.Matcher());
  const BasicAuthUsers users = {{"alice", kAliceHash}, {"bob", kSecret2b}};
  const std::string alice = Header("alice:secret");
  const std::string bob = Header("bob:secret");
  ASSERT_EQ(auth.Check(users, &alice).outcome, AuthOutcome::kAccepted);
  ASSERT_EQ(auth.Check(users, &bob).outcome, AuthOutcome::kAccepted);
  auth.Keep({{"alice", kAliceHash}, {"bob", kSecret2a}});
  EXPECT_EQ(auth.RememberedForTesting(), 1u);
  auth.Keep({{"carol", kAliceHash}});
  EXPECT_EQ(auth.RememberedForTesting(), 0u);
}

}  // namespace
}  // namespace tallisk::http
