#include "console.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cstdlib>
#include <functional>

#include "gzip.h"
#include "text.h"

namespace tallisk::sim {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kApiPrefix = "/api/v3/";
constexpr std::size_t kMaxRecorded = 100'000;
// On reaching this count the whole cache is emptied, rather than single pages being dropped.
constexpr std::size_t kMaxCachedPages = 20'000;
// Also the page size WarmUp uses, so its cached pages serve clients that send no limit.
constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 1000;

std::optional<Resource> ResourceAt(std::string_view path) {
  for (Resource resource : kAllResources) {
    if (ResourcePath(resource) == path) return resource;
  }
  return std::nullopt;
}

// The console's error answer: a 4xx keeps its status, every server fault is a 520.
Reply ErrorReply(int status, std::string_view type, std::string_view message, int code) {
  json::object error{{"message", message}, {"type", type}, {"code", code}};
  json::object body{
      {"errors", json::array{std::move(error)}}, {"data", nullptr}, {"meta", nullptr}};
  return JsonReply(status, json::serialize(body));
}

Reply ErrorReply(int status, std::string_view type, std::string_view message) {
  return ErrorReply(status, type, message, status);
}

// A token request the console refuses: 400 with the OAuth error members.
Reply OAuthError(std::string_view error, std::string_view description) {
  return JsonReply(
      400, json::serialize(json::object{
               {"error", error}, {"error_description", description}, {"error_uri", nullptr}}));
}

constexpr std::string_view kRefused =
    "Cannot complete login due to incorrect username or password, or no sufficient rights.";

std::string NewToken() {
  unsigned char bytes[32];
  // Without random bytes the buffer would be uninitialized, so the process stops rather than issue
  // a token made from it. On success the 32 bytes become 64 hex digits.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) fmt::format_to(std::back_inserter(token), "{:02x}", b);
  return token;
}

// A uuid text for an asynchronous action.
std::string AsyncUid() {
  std::string hex = NewToken().substr(0, 32);
  hex[12] = '4';
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

bool SecretEquals(std::string_view given, std::string_view expected) {
  // The sizes must agree first, as CRYPTO_memcmp reads the same number of bytes from both sides.
  // Its running time does not depend on where the contents differ.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Takes one use of the first fault for `path` (and `offset`); call with the state's mutex held.
std::optional<Fault> TakeFault(Simulator::State& state, std::string_view path,
                               std::optional<std::int64_t> offset) {
  for (auto it = state.faults.begin(); it != state.faults.end(); ++it) {
    // A fault without an offset matches every request for its path. One with an offset needs the
    // request to name it: a fault for offset 0 does not match a request that leaves the offset
    // out.
    if (it->path != path || (it->offset && it->offset != offset)) continue;
    // Copied before the count is touched, because erasing the entry invalidates the iterator. A
    // fault with times 2 stays in the list with 1 after its first use and is erased at its second.
    Fault fault = *it;
    if (it->times != Fault::kForever && --it->times <= 0) state.faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

bool Authorized(Simulator::State& state, const RecordedRequest& request) {
  const auto header = HeaderValue(request, "Authorization");
  // "Bearer " is 7 characters long, so a header of that size or less holds no token and is refused
  // before the lookup.
  if (!header || header->size() <= 7 || !EqualFold(header->substr(0, 7), "Bearer ")) return false;
  std::lock_guard lock(state.mutex);
  auto it = state.access_tokens.find(std::string_view(*header).substr(7));
  // The expiry is checked here because expired tokens stay in the map until Token next grants one.
  return it != state.access_tokens.end() && Clock::now() < it->second;
}

Reply Token(Simulator::State& state, const RecordedRequest& request,
            std::optional<FaultKind> fault) {
  if (request.method != "POST") return ErrorReply(405, "validation", "Method not allowed.");
  const auto content_type = HeaderValue(request, "Content-Type").value_or("");
  if (!content_type.starts_with("application/x-www-form-urlencoded")) {
    return OAuthError("invalid_request", "Expected an application/x-www-form-urlencoded body.");
  }
  const auto form = DecodeForm(request.body);
  if (!form) return OAuthError("invalid_request", "Malformed form body.");
  const auto grant = Find(form, "grant_type");

  std::lock_guard lock(state.mutex);
  if (grant == "password") {
    const std::string_view username = Find(form, "username").value_or("");
    const bool password_matches =
        SecretEquals(Find(form, "password").value_or(""), state.options.password);
    if (password_matches && !state.options.mfa_username.empty() &&
        SecretEquals(username, state.options.mfa_username)) {
      // The password is right, and the console wants the second factor (grant type mfa).
      json::object answer{{"access_token", nullptr},  {"token_type", nullptr},
                          {"refresh_token", nullptr}, {"expires_in", 300},
                          {"mfa_token", NewToken()},  {"encrypted_code", nullptr}};
      return JsonReply(200, json::serialize(answer));
    }
    if (!password_matches || !SecretEquals(username, state.options.username)) {
      return OAuthError("invalid_grant", kRefused);
    }
  } else if (grant == "refresh_token") {
    if (state.refresh_token.empty() ||
        !SecretEquals(Find(form, "refresh_token").value_or(""), state.refresh_token)) {
      return OAuthError("invalid_grant", kRefused);
    }
  } else {
    return OAuthError("unsupported_grant_type", "The grant type is not supported.");
  }

  const auto now = Clock::now();
  std::erase_if(state.access_tokens, [&](const auto& token) { return token.second <= now; });
  std::string access = NewToken();
  state.access_tokens.emplace(access, now + state.options.token_lifetime);
  state.refresh_token = NewToken();

  json::object answer{{"access_token", access},
                      {"token_type", "bearer"},
                      {"refresh_token", state.refresh_token},
                      {"expires_in", state.options.token_lifetime.count()},
                      {"mfa_token", nullptr},
                      {"encrypted_code", nullptr}};
  if (fault == FaultKind::kCapitalBearer) answer["token_type"] = "Bearer";
  if (fault == FaultKind::kEmptyAccessToken) answer["access_token"] = "";
  if (fault == FaultKind::kNoRefreshToken) {
    answer.erase("refresh_token");
    state.refresh_token.clear();  // the client cannot know it, so no refresh grant may pass
  }
  return JsonReply(200, json::serialize(answer));
}

// Spoils the first record of a page (adding one when the page is empty).
std::string SpoilFirstRecord(const std::string& page, std::string_view key, json::value value) {
  std::error_code ec;
  json::value parsed = json::parse(page, ec);
  // A page that does not parse as an object is returned unchanged.
  if (ec || !parsed.is_object()) return page;
  json::value& data = parsed.get_object()["data"];
  if (!data.is_array()) data = json::array{};
  json::array& records = data.get_array();
  if (records.empty() || !records[0].is_object()) {
    if (records.empty()) records.emplace_back(json::object{});
    records[0] = json::object{};
  }
  records[0].get_object()[key] = std::move(value);
  return json::serialize(parsed);
}

std::string Spoil(FaultKind kind, std::string page) {
  switch (kind) {
    case FaultKind::kBadLastRun:
      return SpoilFirstRecord(page, "lastRun", "yesterday");
    case FaultKind::kWrongKind:
      return SpoilFirstRecord(page, "name", 42);
    case FaultKind::kTrailingGarbage:
      return page + " trailing garbage";
    case FaultKind::kTruncated:
      // Half the bytes are kept, so a page of 200 bytes ends at 100, before the JSON is closed.
      page.resize(page.size() / 2);
      return page;
    default:
      return page;
  }
}

// Must name the same kinds that Spoil acts on. A kind added only to Spoil would have no effect,
// since ListPage asks here first.
bool SpoilsPage(FaultKind kind) {
  return kind == FaultKind::kBadLastRun || kind == FaultKind::kWrongKind ||
         kind == FaultKind::kTrailingGarbage || kind == FaultKind::kTruncated;
}

// The checks every list request passes: the refusal of one that fails them, else nothing and its
// limit and offset.
std::optional<Reply> RefusedList(Simulator::State& state, const RecordedRequest& request,
                                 const std::optional<Params>& query, std::int64_t& limit_out,
                                 std::int64_t& offset_out) {
  if (request.method != "GET") return ErrorReply(405, "validation", "Method not allowed.");
  if (state.options.require_token && !Authorized(state, request)) {
    return ErrorReply(401, "security", "Authorization has been denied for this request.");
  }
  if (!query) return ErrorReply(400, "validation", "Malformed query.");
  const auto limit_text = Find(query, "limit");
  const auto offset_text = Find(query, "offset");
  const auto limit = limit_text ? ParseInt(*limit_text) : kDefaultLimit;
  const auto offset = offset_text ? ParseInt(*offset_text) : 0;
  if (!limit || *limit < 1 || *limit > kMaxLimit) {
    return ErrorReply(400, "validation", fmt::format("limit must be between 1 and {}.", kMaxLimit));
  }
  if (!offset || *offset < 0) return ErrorReply(400, "validation", "offset must not be negative.");
  limit_out = *limit;
  offset_out = *offset;
  return std::nullopt;
}

Reply DataSetListPage(Simulator::State& state, const RecordedRequest& request,
                      std::string_view path, const std::optional<Params>& query) {
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  if (auto refused = RefusedList(state, request, query, limit, offset)) return std::move(*refused);
  // The Cloud Connect usage list came with API 3.6; an older console does not know the path.
  if (path == "infrastructure/sites/tenants/backupResources/usage" &&
      state.options.inventory.version == ConsoleVersion::k3_5_1) {
    return ErrorReply(404, "validation", "Not found.");
  }
  const bool expanded = Find(query, "expand") == "BackupRepositoryInfo";
  std::lock_guard lock(state.mutex);
  return JsonReply(200, DataSetPage(state.data_sets, state.inventory, path, offset, limit, expanded)
                            .value_or(std::string()));
}

Reply ListPage(Simulator::State& state, const RecordedRequest& request, Resource resource,
               const std::optional<Params>& query, std::optional<FaultKind> fault) {
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  if (auto refused = RefusedList(state, request, query, limit, offset)) return std::move(*refused);

  std::string body;
  std::int64_t served = limit;
  {
    std::lock_guard lock(state.mutex);
    // A console (or a proxy) in trouble now and then cuts a page short (ChurnOptions).
    if (!fault && state.options.churn.short_pages > 0 &&
        static_cast<double>(state.page_rng.Below(10'000)) / 100.0 <
            state.options.churn.short_pages) {
      ++state.short_pages;
      served = std::max<std::int64_t>(1, limit / 2);
    }
    body = PageBody(state.inventory, resource, offset, served);
  }
  if (fault && SpoilsPage(*fault)) return JsonReply(200, Spoil(*fault, std::move(body)));
  if (AcceptsGzip(HeaderValue(request, "Accept-Encoding").value_or(""))) {
    Reply reply = JsonReply(200, *GzippedPage(state, resource, offset, served, body));
    reply.gzipped = true;
    return reply;
  }
  return JsonReply(200, std::move(body));
}

// Now and then a list request meets a console in trouble (ChurnOptions). Draws under the state's
// mutex.
std::optional<Reply> InjectedPage(Simulator::State& state) {
  const ChurnOptions& rates = state.options.churn;
  if (rates.failing_pages <= 0 && rates.error_pages <= 0) return std::nullopt;
  std::lock_guard lock(state.mutex);
  // In hundredths of a percent, so rates such as 0.5 % hold.
  const double draw = static_cast<double>(state.page_rng.Below(10'000)) / 100.0;
  if (draw < rates.failing_pages) {
    ++state.failing_pages;
    // From a proxy in front of the console: the console itself answers its faults 520.
    constexpr std::array kStatuses = {502, 503, 504};
    const int status = state.page_rng.Pick(kStatuses);
    Reply reply = JsonReply(
        status, fmt::format("<html><body><h1>{} Server Error</h1></body></html>", status));
    reply.content_type = "text/html";
    if (status == 503 && rates.retry_after_seconds > 0) {
      reply.headers.emplace_back("Retry-After", std::to_string(rates.retry_after_seconds));
    }
    return reply;
  }
  if (draw < rates.failing_pages + rates.error_pages) {
    ++state.error_pages;
    constexpr std::array kStatuses = {403, 429, 520, 520};
    const int status = state.page_rng.Pick(kStatuses);
    if (status == 520) {
      return ErrorReply(520, "server", "The server encountered an internal error.", 1000);
    }
    Reply reply = ErrorReply(status, status == 403 ? "security" : "validation",
                             status == 403 ? "Access is denied." : "Too many requests.");
    if (status == 429 && rates.retry_after_seconds > 0) {
      reply.headers.emplace_back("Retry-After", std::to_string(rates.retry_after_seconds));
    }
    return reply;
  }
  return std::nullopt;
}

}  // namespace

// The shared pointer keeps the text alive for its holder even if another thread empties the cache
// or replaces the entry meanwhile.
std::shared_ptr<const std::string> GzippedPage(Simulator::State& state, Resource resource,
                                               std::int64_t offset, std::int64_t limit,
                                               std::string_view body) {
  // Joining a page is cheap and compressing it is not: the text decides whether the cached
  // copy is still the page, so edits need no bookkeeping here.
  const auto key = std::make_tuple(resource, offset, limit);
  const std::size_t hash = std::hash<std::string_view>{}(body);
  {
    std::lock_guard lock(state.page_mutex);
    auto it = state.pages.find(key);
    if (it != state.pages.end() && it->second.hash == hash && it->second.size == body.size()) {
      return it->second.gzipped;
    }
  }
  // Compressed with the mutex released, so other pages can be looked up in the meantime. Two
  // threads missing the same page may both do the work, and the later one's copy stays in the
  // cache.
  auto gzipped = std::make_shared<const std::string>(Gzip(body));
  std::lock_guard lock(state.page_mutex);
  if (state.pages.size() >= kMaxCachedPages) state.pages.clear();
  state.pages[key] = CachedPage{hash, body.size(), gzipped};
  return gzipped;
}

void WarmUp(Simulator::State& state) {
  for (Resource resource : kAllResources) {
    // Takes the mutex afresh for each page, so requests are served in between, and reads the list
    // size again each time because the inventory may change. A list of 250 records gives the
    // offsets 0, 100 and 200 and ends at 300; an empty list caches nothing. Once stopping is set,
    // the loops for the remaining resources end at once.
    for (std::int64_t offset = 0; !state.stopping.load(); offset += kDefaultLimit) {
      std::string body;
      {
        std::lock_guard lock(state.mutex);
        if (offset >= static_cast<std::int64_t>(List(state.inventory, resource).size())) break;
        body = PageBody(state.inventory, resource, offset, kDefaultLimit);
      }
      GzippedPage(state, resource, offset, kDefaultLimit, body);
    }
  }
}

Plan AnswerConsole(Simulator::State& state, const RecordedRequest& request) {
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string path(target.substr(0, question));
  const std::optional<Params> query = DecodeForm(
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1));
  const std::optional<std::int64_t> offset =
      Find(query, "offset").and_then([](std::string_view text) { return ParseInt(text); });

  std::optional<Fault> fault;
  {
    std::lock_guard lock(state.mutex);
    if (path.starts_with(kApiPrefix)) {
      fault = TakeFault(state, std::string_view(path).substr(kApiPrefix.size()), offset);
    }
    state.requests.push_back(request);
    if (state.requests.size() > kMaxRecorded) state.requests.pop_front();
  }

  switch (state.outage.load()) {
    case Outage::kHang: {
      Plan plan;
      plan.action = Action::kHang;
      return plan;
    }
    case Outage::kRefuse: {
      Plan plan;
      plan.action = Action::kClose;
      return plan;
    }
    case Outage::kNone:
      break;
  }

  Plan plan;
  std::optional<FaultKind> kind;
  if (fault) {
    plan.delay = fault->delay;
    kind = fault->kind;
    switch (fault->kind) {
      case FaultKind::kAccepted:
        plan.reply = JsonReply(202, {});
        plan.reply.content_type.clear();
        plan.reply.headers.emplace_back(
            "Location",
            fmt::format("http{}://{}/api/v3/asyncActions/{}", state.options.tls ? "s" : "",
                        HeaderValue(request, "Host").value_or("127.0.0.1"), AsyncUid()));
        return plan;
      case FaultKind::kStatus:
      case FaultKind::kBody:
        plan.reply = JsonReply(fault->kind == FaultKind::kBody ? 200 : fault->status, fault->body);
        plan.reply.content_type = fault->content_type;
        if (!fault->retry_after.empty()) {
          plan.reply.headers.emplace_back("Retry-After", fault->retry_after);
        }
        return plan;
      case FaultKind::kGzipBomb:
        plan.reply = JsonReply(200, GzipBomb(fault->inflated_bytes));
        plan.reply.gzipped = true;
        return plan;
      case FaultKind::kHang:
        plan.action = Action::kHang;
        return plan;
      case FaultKind::kClose:
        plan.action = Action::kClose;
        return plan;
      case FaultKind::kRedirect:
        plan.reply = JsonReply(fault->status / 100 == 3 ? fault->status : 302, {});
        plan.reply.content_type.clear();
        plan.reply.headers.emplace_back("Location", fault->location);
        return plan;
      default:
        break;
    }
  }

  if (!path.starts_with(kApiPrefix)) {
    plan.reply = ErrorReply(404, "validation", "Not found.");
    return plan;
  }
  const std::string_view name = std::string_view(path).substr(kApiPrefix.size());
  if (name == "token") {
    plan.reply = Token(state, request, kind);
  } else if (auto resource = ResourceAt(name)) {
    std::optional<Reply> injected = kind ? std::nullopt : InjectedPage(state);
    plan.reply = injected ? std::move(*injected) : ListPage(state, request, *resource, query, kind);
  } else if (IsDataSetPath(name)) {
    std::optional<Reply> injected = kind ? std::nullopt : InjectedPage(state);
    plan.reply = injected ? std::move(*injected) : DataSetListPage(state, request, name, query);
  } else {
    plan.reply = ErrorReply(404, "validation", "Not found.");
  }
  return plan;
}

}  // namespace tallisk::sim
