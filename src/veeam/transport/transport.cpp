#include "veeam/transport/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "util/ascii.h"
#include "util/environment.h"
#include "veeam/transport/console_address.h"
#include "veeam/transport/curl_handles.h"
#include "veeam/transport/curl_share.h"
#include "veeam/transport/handshake_watch.h"
#include "veeam/transport/origin.h"
#include "veeam/transport/origin_slot.h"
#include "veeam/transport/received.h"
#include "veeam/transport/redirect_policy.h"
#include "veeam/transport/transfer_thread.h"
#include "veeam/transport/trust.h"

// One exchange: the request, then each redirect that is followed, every hop a transfer on the
// transport thread with the settings below.
namespace tallisk::veeam::transport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kKeepAliveSeconds = 30;

// The first non-empty of the variables, upper case first.
std::string Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* value = util::NonEmptyEnv(name)) return value;
  }
  return {};
}

bool IsAuthorization(std::string_view header) {
  constexpr std::string_view kName = "authorization:";
  if (header.size() < kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (util::AsciiLower(header[i]) != kName[i]) return false;
  }
  return true;
}

struct HopState {
  HopState(CURL* easy, std::size_t body_limit, std::chrono::milliseconds handshake_limit)
      : handshake(handshake_limit) {
    answer.easy = easy;
    answer.body_limit = body_limit;
  }
  Received answer;
  HandshakeWatch handshake;
};

CURLcode OnSslContext(CURL*, void* context, void* userp) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  if (!static_cast<HopState*>(userp)->handshake.Attach(ctx)) return CURLE_OUT_OF_MEMORY;
  AddLoadedCAs(ctx);
  return CURLE_OK;
}

int OnProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HopState*>(userp)->handshake.Expired() ? 1 : 0;
}

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string UnsupportedScheme(const std::string& scheme) {
  return "unsupported protocol scheme \"" + scheme +
         "\": write the console's address with its scheme, as https://host:port/";
}

// One request of the exchange, to `url`, as a POST when `post`.
struct Hop {
  const std::string& url;
  const Origin& origin;
  bool post;
  bool authorization;  // keep the caller's Authorization header
  bool user_info;      // hand the console address's user information to the server
};

struct HopOutcome {
  explicit HopOutcome(HopState s) : state(std::move(s)) {}
  TransferResult transfer;
  HopState state;
  long status = 0;
  char errors[CURL_ERROR_SIZE] = {};
};

// Sets the easy handle up for one hop; a handle used before is reset first, so that nothing of the
// previous hop (its POST body, say) carries over. Fails with curl's reason.
Status Configure(CURL* easy, bool reset, const OutgoingRequest& request, const Hop& hop,
                 curl_slist* headers, HopOutcome& out, std::chrono::milliseconds time_left,
                 bool keep_connection) {
  const bool https = hop.origin.scheme == "https";
  const std::string proxy =
      https ? Environment("HTTPS_PROXY", "https_proxy") : Environment("HTTP_PROXY", "http_proxy");
  const std::string no_proxy = Environment("NO_PROXY", "no_proxy");
  const char* ca_file = util::NonEmptyEnv("SSL_CERT_FILE");
  const char* ca_dir = util::NonEmptyEnv("SSL_CERT_DIR");

  if (reset) curl_easy_reset(easy);
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, hop.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, CurlShare());
  set(CURLOPT_ERRORBUFFER, out.errors);
  set(CURLOPT_WRITEFUNCTION, OnReceivedBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&out.state.answer));
  set(CURLOPT_HEADERFUNCTION, OnReceivedHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&out.state.answer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&out.state));
  set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&out.state));
  set(CURLOPT_HTTPHEADER, headers);
  if (hop.user_info) {
    // Sent as Basic authentication unless the caller's own Authorization header is present.
    set(CURLOPT_USERNAME, URLUser.c_str());
    set(CURLOPT_PASSWORD, URLPassword.c_str());
  }
  if (hop.post) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a hop posts only when there is a body
    const std::string& body = *request.post_body;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
  }
  set(CURLOPT_FOLLOWLOCATION, 0L);  // followed in Send
  // curl's connection phase includes the TLS handshake, so this bounds both together.
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // An HTTPS proxy is trusted on the same terms as the console.
  if (ca_file != nullptr) {
    set(CURLOPT_CAINFO, ca_file);
    set(CURLOPT_PROXY_CAINFO, ca_file);
  }
  if (ca_dir != nullptr) {
    set(CURLOPT_CAPATH, ca_dir);
    set(CURLOPT_PROXY_CAPATH, ca_dir);
  }
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  const auto idle_seconds = std::chrono::ceil<std::chrono::seconds>(request.idle_limit).count();
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<decltype(idle_seconds)>(idle_seconds, 1)));
  set(CURLOPT_FORBID_REUSE, keep_connection ? 0L : 1L);
  // Set even when empty, so that curl never falls back to its own reading of the environment.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
  return {};
}

Result<Slist> HeaderList(const OutgoingRequest& request, bool authorization) {
  Slist list;
  const auto append = [&list](const char* header) {
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (grown == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
  };
  for (const std::string& h : request.headers) {
    if (!authorization && IsAuthorization(h)) continue;
    if (!append(h.c_str())) return Fail("out of memory");
  }
  // No "Expect: 100-continue" round trip before a larger form body.
  if (!append("Expect:")) return Fail("out of memory");
  return list;
}

Error HopFailure(const HopOutcome& hop, const OutgoingRequest& request) {
  if (hop.state.handshake.Expired()) return Error{"TLS handshake timeout"};
  if (hop.state.answer.too_large) {
    return Error{"the answer's body is larger than " + SizeText(request.body_limit)};
  }
  if (hop.state.answer.out_of_memory) return Error{"out of memory while reading the answer"};
  if (hop.transfer.fault != nullptr) return Error{hop.transfer.fault};
  if (hop.errors[0] != '\0') return Error{hop.errors};
  return Error{curl_easy_strerror(hop.transfer.code)};
}

SendFailure KindOf(const HopOutcome& hop) {
  if (hop.state.handshake.Expired()) return SendFailure::kUnanswered;
  if (hop.state.answer.too_large || hop.state.answer.out_of_memory || hop.transfer.fault != nullptr)
    return SendFailure::kOther;
  switch (hop.transfer.code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return SendFailure::kUnanswered;
    case CURLE_GOT_NOTHING:
      return SendFailure::kEmptyReply;
    case CURLE_SSL_CONNECT_ERROR:
      // OpenSSL's words for a record that is no TLS record: the far end speaks plain text.
      if (std::string_view(hop.errors).find("wrong version number") != std::string_view::npos)
        return SendFailure::kNotTLS;
      return SendFailure::kUnanswered;  // a handshake cut short
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return SendFailure::kVerification;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return SendFailure::kUnusable;
    default:
      return SendFailure::kOther;
  }
}

}  // namespace

Result<Exchange> Send(const OutgoingRequest& request) {
  Exchange out;
  const std::string scheme = SchemeOf(request.url);
  if (scheme != "http" && scheme != "https") {
    out.failure = Error{UnsupportedScheme(scheme)};
    out.failure_kind = SendFailure::kUnusable;
    return out;
  }
  Result<Origin> first = OriginOf(request.url);
  if (!first) return std::unexpected(first.error());
  const Easy easy(curl_easy_init());
  if (!easy) return Fail("out of memory");

  // Only the console's own origin gets the user information of its address.
  std::optional<Origin> console;
  if (!URLUser.empty() || !URLPassword.empty()) {
    if (Result<Origin> o = OriginOf(URL)) console = std::move(*o);
  }

  const auto started = Clock::now();
  std::string url = request.url;
  Origin origin = *first;
  bool post = request.post_body.has_value();
  for (int redirects = 0;; ++redirects) {
    auto time_left = std::chrono::milliseconds{0};
    if (request.limit.count() > 0) {
      time_left = request.limit -
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (time_left.count() <= 0) {
        out.failure = Error{"the exchange's time limit ran out while following redirects"};
        out.failure_kind = SendFailure::kUnanswered;
        return out;
      }
    }
    const bool authorization = KeepsAuthorization(*first, origin);
    Result<Slist> headers = HeaderList(request, authorization);
    if (!headers) return std::unexpected(headers.error());
    const OriginSlot slot(origin.Text());
    HopOutcome hop(HopState(easy.get(), request.body_limit, request.handshake_limit));
    if (Status configured =
            Configure(easy.get(), redirects > 0, request,
                      {url, origin, post, authorization, console && *console == origin},
                      headers->get(), hop, time_left, slot.Keep());
        !configured) {
      return std::unexpected(configured.error());
    }
    hop.transfer = RunTransfer(easy.get(), request.idle_limit);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &hop.status);
    const bool ok = hop.transfer.code == CURLE_OK && hop.transfer.fault == nullptr;

    char* location = nullptr;
    if (ok && hop.state.answer.answered && IsFollowedRedirect(hop.status) &&
        curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      if (redirects == kMaxRedirects) {
        out.failure = Error{"stopped after " + std::to_string(kMaxRedirects) + " redirects"};
        out.failure_kind = SendFailure::kOther;
        return out;
      }
      std::string next(location);
      const std::string next_scheme = SchemeOf(next);
      Result<Origin> next_origin = OriginOf(next);
      if (next_scheme != "http" && next_scheme != "https") {
        out.failure = Error{"redirect to unsupported protocol scheme \"" + next_scheme + "\""};
        out.failure_kind = SendFailure::kOther;
        return out;
      }
      if (!next_origin) {
        out.failure = Error{"redirect to a malformed URL: " + next_origin.error().message};
        out.failure_kind = SendFailure::kOther;
        return out;
      }
      if (request.same_origin_redirects_only && *next_origin != *first) {
        out.failure = Error{"redirect from " + first->Text() + " to " + next_origin->Text() +
                            " refused: this request is only sent to its own origin"};
        out.failure_kind = SendFailure::kOther;
        return out;
      }
      if (post && RedirectTurnsPostIntoGet(hop.status)) post = false;
      url = std::move(next);
      origin = std::move(*next_origin);
      continue;
    }

    out.status = hop.status;
    out.answered = hop.state.answer.answered;
    out.body = std::move(hop.state.answer.body);
    out.retry_after = std::move(hop.state.answer.retry_after);
    if (!ok) {
      out.failure = HopFailure(hop, request);
      out.failure_kind = KindOf(hop);
    }
    return out;
  }
}

}  // namespace tallisk::veeam::transport
