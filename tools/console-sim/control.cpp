/*
 * Turns HTTP requests under "/_sim/" into calls on the simulator and its answers into JSON or
 * plain text. The dispatcher splits the target into path and query, then compares method and path
 * branch by branch. Reads serialise what the simulator returns, while most commands pass their
 * Status through one helper that answers ok or the error message. Scripted faults are first parsed
 * from a JSON body. Nothing is kept here between requests, so all state and locking stay in the
 * simulator.
 */
#include <fmt/format.h>

#include <array>
#include <boost/json.hpp>
#include <utility>

#include "console.h"
#include "text.h"

namespace tallisk::sim {
namespace {

namespace json = boost::json;

// The names accepted as "kind" in a posted fault. A new FaultKind needs an entry here, or
// ParseFault rejects its name. The array size must grow with the list: too small does not compile,
// too large leaves default entries that map to kAccepted.
constexpr std::array<std::pair<std::string_view, FaultKind>, 15> kFaultKinds{{
    {"accepted", FaultKind::kAccepted},
    {"status", FaultKind::kStatus},
    {"body", FaultKind::kBody},
    {"delay", FaultKind::kDelay},
    {"hang", FaultKind::kHang},
    {"close", FaultKind::kClose},
    {"redirect", FaultKind::kRedirect},
    {"bad_last_run", FaultKind::kBadLastRun},
    {"wrong_kind", FaultKind::kWrongKind},
    {"trailing_garbage", FaultKind::kTrailingGarbage},
    {"truncated", FaultKind::kTruncated},
    {"capital_bearer", FaultKind::kCapitalBearer},
    {"empty_access_token", FaultKind::kEmptyAccessToken},
    {"no_refresh_token", FaultKind::kNoRefreshToken},
    {"gzip_bomb", FaultKind::kGzipBomb},
}};

// Starts from a JSON reply and replaces only the content type, so whatever else JsonReply sets
// holds for text answers too.
Reply Text(int status, std::string body) {
  Reply reply = JsonReply(status, std::move(body));
  reply.content_type = "text/plain; charset=utf-8";
  return reply;
}

// Every failure becomes a 400 with its message, whichever operation failed. A default Status
// counts as success, which is why commands that return nothing answer with Done({}).
Reply Done(const Status& status) {
  if (!status) return Text(400, status.error().message + "\n");
  return Text(200, "ok\n");
}

std::optional<Resource> ResourceNamed(std::string_view name) {
  for (Resource resource : kAllResources) {
    if (InventoryName(resource) == name) return resource;
  }
  return std::nullopt;
}

// The credentials stay out of what the control surface shows: the bearer token and the
// password and refresh token of a token request.
std::string RedactedHeader(std::string_view name, const std::string& value) {
  // Header names arrive in any case, hence EqualFold. The first seven characters are the length of
  // "Bearer ", so "Bearer abc123" is shown as "Bearer <redacted>" and a test can still see the
  // scheme.
  if (EqualFold(name, "Authorization") && value.size() > 7)
    return value.substr(0, 7) + "<redacted>";
  return value;
}

// Works on the raw form text without decoding it, so the other pairs appear as they were sent.
// Only the key is compared: "grant_type=password&password=x" becomes
// "grant_type=password&password=<redacted>".
std::string RedactedBody(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // The last pair has no '&' after it. Without the npos case, npos + 1 would wrap to 0, body
    // would stay the same and the loop would never end.
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    const std::string_view key = pair.substr(0, pair.find('='));
    // The separator goes before each pair once something has been written, so an empty leading
    // pair vanishes: "&a=1" is shown as "a=1".
    if (!out.empty()) out += '&';
    if (key == "password" || key == "refresh_token") {
      out += fmt::format("{}=<redacted>", key);
    } else {
      out += pair;
    }
  }
  return out;
}

// [[at_ms, uid, status or null], ...]: null for a job not counted (disabled, without its company,
// or deleted).
json::array EditsJson(const std::vector<JobEdit>& edits) {
  json::array out;
  out.reserve(edits.size());
  for (const JobEdit& e : edits) {
    // Stays null unless the job is counted, so an entry reads [1500,"<uid>","<status>"] or
    // [1500,"<uid>",null].
    json::value status = nullptr;
    if (e.counted) status = json::string(e.status);
    out.emplace_back(json::array{e.at_ms, json::string(e.uid), std::move(status)});
  }
  return out;
}

std::string RequestsJson(const std::vector<RecordedRequest>& requests) {
  json::array list;
  for (const RecordedRequest& request : requests) {
    // Headers form an array of [name, value] pairs because a JSON object would lose their order
    // and keep only one of several headers with the same name.
    json::array headers;
    for (const auto& [name, value] : request.headers) {
      headers.push_back(json::array{json::string(name), json::string(RedactedHeader(name, value))});
    }
    list.push_back(json::object{{"connection", request.connection},
                                {"method", request.method},
                                {"target", request.target},
                                {"headers", std::move(headers)},
                                {"body", RedactedBody(request.body)}});
  }
  return json::serialize(list);
}

// Strict on purpose: one unknown or mistyped member rejects the whole fault, so a typo cannot
// silently leave a default in force. Members not given keep the defaults of Fault.
Result<Fault> ParseFault(std::string_view body) {
  std::error_code ec;
  json::value parsed = json::parse(body, ec);
  if (ec || !parsed.is_object()) return Fail("the fault must be a JSON object");
  const json::object& object = parsed.get_object();
  Fault fault;
  for (const auto& [key, value] : object) {
    if (key == "path" && value.is_string()) {
      fault.path = value.get_string();
    } else if (key == "offset" && value.is_int64()) {
      fault.offset = value.get_int64();
    } else if (key == "times" && value.is_int64()) {
      fault.times = static_cast<int>(value.get_int64());
    } else if (key == "kind" && value.is_string()) {
      auto it = std::ranges::find(kFaultKinds, std::string_view(value.get_string()),
                                  &std::pair<std::string_view, FaultKind>::first);
      if (it == kFaultKinds.end()) {
        return Fail(fmt::format("unknown fault kind {}", std::string_view(value.get_string())));
      }
      fault.kind = it->second;
    } else if (key == "status" && value.is_int64()) {
      fault.status = static_cast<int>(value.get_int64());
    } else if (key == "body" && value.is_string()) {
      fault.body = value.get_string();
    } else if (key == "contentType" && value.is_string()) {
      fault.content_type = value.get_string();
    } else if (key == "delayMs" && value.is_int64()) {
      fault.delay = std::chrono::milliseconds(value.get_int64());
    } else if (key == "location" && value.is_string()) {
      fault.location = value.get_string();
    } else if (key == "retryAfter" && value.is_string()) {
      fault.retry_after = value.get_string();
    } else if (key == "inflatedBytes" && value.is_int64() && value.get_int64() >= 0) {
      // A negative size fails this condition and is reported as mistyped; the cast would otherwise
      // turn it into a huge count.
      fault.inflated_bytes = static_cast<std::size_t>(value.get_int64());
    } else {
      return Fail(fmt::format("unknown or mistyped fault member {}", std::string_view(key)));
    }
  }
  // Fault defaults to kStatus with status 500, so without this check a forgotten kind would script
  // a server error.
  if (!object.contains("kind")) return Fail("the fault needs a kind");
  return fault;
}

}  // namespace

Reply AnswerControl(Simulator& simulator, const RecordedRequest& request) {
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // The npos test matters: npos + 1 wraps to 0, and the whole path would be decoded as a query.
  // For "/_sim/uids?resource=companies" the path is "/_sim/uids" and the query
  // "resource=companies".
  const auto query = DecodeForm(question == std::string_view::npos ? std::string_view{}
                                                                   : target.substr(question + 1));
  // Checked before any path is compared, so a malformed query gets 400 even on an unknown path.
  if (!query) return Text(400, "malformed query\n");
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  const std::string uid(Find(query, "uid").value_or(""));

  if (get && path == "/_sim/expected") {
    if (Find(query, "format") == "text") return Text(200, simulator.ExpectedText());
    return JsonReply(200, simulator.ExpectedJson());
  }
  if (get && path == "/_sim/state") {
    // One call reads the generation together with its counts; separate calls could straddle a
    // churn step and pair a generation with the wrong expectation.
    const Snapshot now = simulator.Current();
    // Doubled braces are literal braces to fmt. The expectation is already serialised JSON and is
    // inserted as it is, without quotes.
    return JsonReply(
        200, fmt::format(
                 R"({{"generation":{},"injectedPages":{{"failing":{},"error":{}}},"expected":{}}})",
                 now.generation, now.failing_pages, now.error_pages, ExpectedAsJson(now.expected)));
  }
  if (get && path == "/_sim/edits") {
    std::size_t from = 0;
    if (const auto since =
            Find(query, "since").and_then([](std::string_view t) { return ParseInt(t); })) {
      // Clamped before the cast, since -5 as a size_t would be an enormous index. A missing
      // "since" leaves 0, which asks for the log from its start.
      from = static_cast<std::size_t>(std::max<std::int64_t>(*since, 0));
    }
    auto [edits, next] = simulator.EditsSince(from);
    // "next" is the number of entries logged so far; a poller sends it back as "since" to get only
    // later edits.
    return JsonReply(200,
                     json::serialize(json::object{{"next", next}, {"edits", EditsJson(edits)}}));
  }
  if (get && path == "/_sim/counted") {
    return JsonReply(200, json::serialize(EditsJson(simulator.CountedVBRJobs())));
  }
  if (post && path == "/_sim/churn") {
    // Answers the new generation instead of "ok", so the caller knows which one to wait for.
    return Text(200, fmt::format("{}\n", simulator.Churn()));
  }
  if (get && path == "/_sim/requests") return JsonReply(200, RequestsJson(simulator.Requests()));
  if (post && path == "/_sim/requests/clear") {
    simulator.ClearRequests();
    return Done({});
  }
  if (get && path == "/_sim/stats") {
    json::object counts;
    for (Resource resource : kAllResources) {
      counts[InventoryName(resource)] = simulator.Count(resource);
    }
    // These figures come from separate calls and may be moments apart while the server threads are
    // running.
    return JsonReply(200,
                     json::serialize(json::object{{"connections", simulator.ConnectionsAccepted()},
                                                  {"requests", simulator.Requests().size()},
                                                  {"records", std::move(counts)}}));
  }
  if (get && path == "/_sim/uids") {
    const auto resource = ResourceNamed(Find(query, "resource").value_or(""));
    if (!resource)
      return Text(400, "resource must be vbr_jobs, vbo_jobs, companies or vbo_organizations\n");
    json::array uids;
    for (auto& value : simulator.Uids(*resource)) uids.emplace_back(std::move(value));
    return JsonReply(200, json::serialize(uids));
  }
  if (post && path == "/_sim/fault") {
    auto fault = ParseFault(request.body);
    // The parse error is wrapped as a Status, so a bad body and a fault refused by AddFault both
    // come back as 400 with their message.
    if (!fault) return Done(std::unexpected(fault.error()));
    return Done(simulator.AddFault(std::move(*fault)));
  }
  if (post && path == "/_sim/faults/clear") {
    simulator.ClearFaults();
    return Done({});
  }
  if (post && path == "/_sim/rename") {
    return Done(simulator.Rename(uid, Find(query, "name").value_or("")));
  }
  if (post && (path == "/_sim/disable" || path == "/_sim/enable")) {
    // Both paths share the branch; the comparison supplies the flag, true for enable and false for
    // disable.
    return Done(simulator.SetEnabled(uid, path == "/_sim/enable"));
  }
  if (post && path == "/_sim/status") {
    return Done(simulator.SetJobStatus(uid, Find(query, "status").value_or("")));
  }
  if (post && path == "/_sim/down") {
    const auto mode = Find(query, "mode").value_or("hang");
    if (mode != "hang" && mode != "refuse") return Text(400, "mode must be hang or refuse\n");
    simulator.SetOutage(mode == "hang" ? Outage::kHang : Outage::kRefuse);
    return Done({});
  }
  if (post && path == "/_sim/up") {
    simulator.SetOutage(Outage::kNone);
    return Done({});
  }
  if (post && path == "/_sim/revoke") {
    simulator.RevokeTokens();
    return Done({});
  }
  // Also reached by a known path with the wrong method, such as a POST to "/_sim/state", because
  // each branch tests both.
  return Text(404, "unknown control request\n");
}

}  // namespace tallisk::sim
