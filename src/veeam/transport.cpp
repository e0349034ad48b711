/*
 * Carries out HTTP exchanges for many calling threads and returns status, body and failure text.
 * Send prepares a curl handle, Run queues it and blocks, and the thread in Serve drives it, runs
 * the callbacks and wakes the caller through Finish. The queue, the per-origin counts and the
 * finished marks are shared under Transport::mutex. Send owns the handle and the Transfer and
 * waits with no time limit of its own, so a queued transfer has to reach Finish, whether it
 * succeeded or not.
 */
#include "veeam/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

// libcurl does not support sharing one connection cache between threads, so a single thread
// drives one multi handle that owns the cache, and callers hand their transfers to it and wait.
namespace tallisk::veeam {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 30'000;
// Tested only when curl calls OnProgress, so a stalled handshake ends at the first such call after
// the limit.
constexpr auto kHandshakeLimit = 10s;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxIdleConnections = 100;
// Counts concurrent requests, not connections: see OriginSlot, which turns it into a choice made
// for each request.
constexpr int kIdleConnectionsPerHost = 2;
constexpr long kMaxIdleSeconds = 90;
constexpr long kMaxRedirects = 10;

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiCleanup {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareCleanup {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using Share = std::unique_ptr<CURLSH, ShareCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;
using CurlText = std::unique_ptr<char, CurlFree>;

// curl has no time limit of its own for the TLS handshake; OpenSSL's info callback marks its
// start and end, and the progress callback ends a transfer whose handshake runs too long. A
// connection's SSL_CTX may outlive the request that opened it, so the mark is shared with it.
struct Handshake {
  Clock::time_point started;
  bool inProgress = false;
};
using HandshakeRef = std::shared_ptr<Handshake>;

// OpenSSL calls this when an SSL_CTX is freed. It drops that context's reference only; the
// Handshake itself lives on while a Transfer still holds it.
void FreeHandshake(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<HandshakeRef*>(ptr);
}

// The slot is registered once for the process, on first use, and is negative if OpenSSL refused
// it; OnSslContext tests for that.
int HandshakeIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeHandshake);
  return index;
}

// Runs inside OpenSSL on the transport thread. A redirect that opens a new connection starts
// another handshake, which sets the start time anew, so the limit applies to each handshake and
// not to their sum.
void OnTlsInfo(const SSL* ssl, int where, int) {
  auto* ref =
      static_cast<HandshakeRef*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), HandshakeIndex()));
  if (ref == nullptr) return;
  if (where & SSL_CB_HANDSHAKE_START) {
    (*ref)->inProgress = true;
    (*ref)->started = Clock::now();
  }
  if (where & SSL_CB_HANDSHAKE_DONE) (*ref)->inProgress = false;
}

// One request in flight. The callbacks run on the transport thread while the caller waits.
struct Transfer {
  // Shared and not a plain member, because a connection kept in the cache can still refer to it
  // after this Transfer is gone.
  HandshakeRef handshake = std::make_shared<Handshake>();
  bool handshakeTimedOut = false;
  bool sawLocation = false;
  bool answered = false;
  std::string body;
  char errors[CURL_ERROR_SIZE] = {};
  // Guarded by Transport::mutex.
  CURLcode result = CURLE_OK;
  // Once the caller has seen this set under the mutex, it may read the other members without a
  // lock, as the transport thread no longer touches them.
  bool finished = false;
};

CURLcode OnSslContext(CURL*, void* ctx, void* userp) {
  auto* transfer = static_cast<Transfer*>(userp);
  // The context needs a reference of its own on the heap, since its ex data holds a bare pointer.
  // FreeHandshake deletes it once SSL_CTX_set_ex_data has accepted it; until then this function
  // must.
  auto* ref = new HandshakeRef(transfer->handshake);
  if (HandshakeIndex() < 0 ||
      SSL_CTX_set_ex_data(static_cast<SSL_CTX*>(ctx), HandshakeIndex(), ref) != 1) {
    delete ref;
    return CURLE_SSL_CONNECT_ERROR;
  }
  SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(ctx), OnTlsInfo);
  return CURLE_OK;
}

int OnProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(userp);
  const Handshake& h = *transfer->handshake;
  if (h.inProgress && Clock::now() - h.started > kHandshakeLimit) {
    // The non-zero return makes curl abort the transfer with a general callback error; the flag
    // lets Send report the handshake timeout instead.
    transfer->handshakeTimedOut = true;
    return 1;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* userp) {
  static_cast<Transfer*>(userp)->body.append(data, size * count);
  // curl takes any other number than the one it passed in as a write error and ends the transfer.
  return size * count;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case: 'L' (76) becomes
// 'l' (108) and matches "location:".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Tells the final answer from redirects that curl follows and from interim answers, and keeps
// only the final answer's body.
struct HeaderContext {
  Transfer* transfer;
  CURL* easy;
};

// curl passes one header line per call. A status line starts a new answer and drops what the
// previous one left; the blank line ends its headers, and only then is it known whether a Location
// was among them. So a 302 with Location leaves `answered` false, and the 200 that follows sets
// it; a 100 never does, being below 200.
size_t OnHeader(char* data, size_t size, size_t count, void* userp) {
  auto* context = static_cast<HeaderContext*>(userp);
  Transfer& t = *context->transfer;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.sawLocation = false;
    t.body.clear();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(context->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = status >= 300 && status < 400 && t.sawLocation;
    if (status >= 200 && !followed) t.answered = true;
  } else if (StartsWithNoCase(line, "location:")) {
    t.sawLocation = true;
  }
  return size * count;
}

struct Transport {
  std::string fault;  // set when the transport could not be set up
  Share share;
  Multi multi;
  // One lock for each kind of shared data, indexed by curl's own constant, so DNS lookups and TLS
  // sessions do not block each other.
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];

  std::mutex mutex;
  std::condition_variable finished;
  // Borrowed pointers: both objects belong to the Send call that is waiting in Run.
  std::vector<std::pair<CURL*, Transfer*>> incoming;  // guarded by mutex
  std::map<std::string, int> inFlight;                // per origin; guarded by mutex
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<Transport*>(userp)->shareLocks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* userp) {
  static_cast<Transport*>(userp)->shareLocks[data].unlock();
}

void Finish(Transport& t, Transfer& transfer, CURLcode result) {
  {
    // The caller may destroy `transfer` as soon as this lock is released, so nothing after the
    // block may use it; the notification touches only the Transport.
    std::lock_guard lock(t.mutex);
    transfer.result = result;
    transfer.finished = true;
  }
  t.finished.notify_all();
}

// Each round takes over new transfers, lets curl work, reports the finished ones and then sleeps
// until there is something to do. The multi handle's transfers are added, driven and removed only
// here; callers do no more than wake it.
void Serve(Transport& t) {
  pthread_setname_np(pthread_self(), "veeam-transport");
  for (;;) {
    std::vector<std::pair<CURL*, Transfer*>> added;
    {
      std::lock_guard lock(t.mutex);
      // The swap empties the queue in one short step. The lock must be gone before the loop below,
      // because Finish takes the same mutex and would deadlock.
      added.swap(t.incoming);
    }
    for (auto [easy, transfer] : added) {
      if (const CURLMcode rc = curl_multi_add_handle(t.multi.get(), easy); rc != CURLM_OK) {
        // A handle that was never added yields no completion message, so its caller is released
        // here, with the multi error as its text.
        std::snprintf(transfer->errors, sizeof transfer->errors, "%s", curl_multi_strerror(rc));
        Finish(t, *transfer, CURLE_FAILED_INIT);
      }
    }
    int running = 0;
    curl_multi_perform(t.multi.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(t.multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      char* transfer = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
      // The handle must leave the multi before Finish, since the woken caller goes on to clean it
      // up. The result was copied above because removal invalidates the message.
      curl_multi_remove_handle(t.multi.get(), easy);
      Finish(t, *reinterpret_cast<Transfer*>(transfer), result);
    }
    // Returns on socket activity, on a curl timer, on curl_multi_wakeup or after one second. A
    // wakeup sent before the poll begins is remembered, so a transfer queued in between is not
    // left waiting.
    curl_multi_poll(t.multi.get(), nullptr, 0, 1000, nullptr);
  }
}

Transport& TheTransport() {
  // Never destroyed: its thread serves every task for the life of the process.
  static Transport* const transport = [] {
    auto* t = new Transport;
    // A static's initialiser runs once even when several threads arrive together. On a fault the
    // Transport is returned without a thread, and the fault stays for the life of the process.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      t->fault = "libcurl could not be initialised";
      return t;
    }
    t->share.reset(curl_share_init());
    t->multi.reset(curl_multi_init());
    if (!t->share || !t->multi ||
        curl_share_setopt(t->share.get(), CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK ||
        curl_share_setopt(t->share.get(), CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK ||
        curl_share_setopt(t->share.get(), CURLSHOPT_USERDATA, t) != CURLSHE_OK ||
        curl_share_setopt(t->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(t->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK ||
        curl_multi_setopt(t->multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections) != CURLM_OK) {
      t->fault = "libcurl could not be set up";
      return t;
    }
    std::thread(Serve, std::ref(*t)).detach();
    return t;
  }();
  return *transport;
}

// Must not be called on a Transport with a fault: no thread would serve the queue and the wait
// would never end.
CURLcode Run(Transport& t, CURL* easy, Transfer& transfer) {
  {
    std::lock_guard lock(t.mutex);
    t.incoming.emplace_back(easy, &transfer);
  }
  curl_multi_wakeup(t.multi.get());
  std::unique_lock lock(t.mutex);
  // All callers share one condition variable, so each wakes for every finished transfer and goes
  // back to sleep unless its own is done. The test also covers a transfer that finished before the
  // wait began.
  t.finished.wait(lock, [&] { return transfer.finished; });
  return transfer.result;
}

// The first non-empty of the variables, upper case first.
std::string Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    // An empty value counts as unset: with HTTPS_PROXY empty and https_proxy filled, the second is
    // used.
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Returns an empty text when the part is absent or cannot be read. The copy is made before `owner`
// frees curl's buffer.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
  const CurlText owner(text);
  return text;
}

// Idle connections kept per host are bounded by letting no more than that many concurrent
// requests to one origin return their connection to the cache.
class OriginSlot {
 public:
  OriginSlot(Transport& t, std::string origin) : t_(t), origin_(std::move(origin)) {
    std::lock_guard lock(t_.mutex);
    // The choice is made once, on entry: with two requests running, a third counts 3, gets false
    // and has its connection closed after use, even if the others end first.
    keep_ = ++t_.inFlight[origin_] <= kIdleConnectionsPerHost;
  }
  ~OriginSlot() {
    std::lock_guard lock(t_.mutex);
    // Erasing at zero keeps the map from growing with every origin ever used.
    if (--t_.inFlight[origin_] == 0) t_.inFlight.erase(origin_);
  }
  OriginSlot(const OriginSlot&) = delete;
  OriginSlot& operator=(const OriginSlot&) = delete;
  bool keep() const { return keep_; }

 private:
  Transport& t_;
  std::string origin_;
  bool keep_ = true;
};

}  // namespace

Result<Exchange> Send(const OutgoingRequest& request) {
  const Url url(curl_url());
  if (!url) return Fail("out of memory");
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
      rc != CURLUE_OK) {
    return Fail(curl_url_strerror(rc));
  }
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") {
    return Fail("unsupported protocol scheme \"" + scheme + "\"");
  }
  const std::string proxy = scheme == "https" ? Environment("HTTPS_PROXY", "https_proxy")
                                              : Environment("HTTP_PROXY", "http_proxy");
  const std::string noProxy = Environment("NO_PROXY", "no_proxy");
  const char* caFile = std::getenv("SSL_CERT_FILE");
  const char* caDir = std::getenv("SSL_CERT_DIR");

  Transport& t = TheTransport();
  // Checked before anything is queued. The fault is reported inside an Exchange, the same way as a
  // failed transfer, whereas the Fail returns in this function mean that nothing was sent.
  if (!t.fault.empty()) {
    Exchange broken;
    broken.failure = Error{t.fault};
    return broken;
  }

  Slist headers;
  for (const std::string& h : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
    if (grown == nullptr) return Fail("out of memory");
    // The grown list contains the old one, so ownership is given up before the reset; otherwise
    // the reset would free nodes still in use. If appending fails, the old list stays owned.
    static_cast<void>(headers.release());
    headers.reset(grown);
  }
  // No "Expect: 100-continue" round trip before a larger form body.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:"); grown != nullptr) {
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  const OriginSlot slot(t, scheme + "://" + UrlPart(url.get(), CURLUPART_HOST, 0) + ":" +
                               UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
  const Easy easy(curl_easy_init());
  if (!easy) return Fail("out of memory");
  Transfer transfer;
  HeaderContext headerContext{&transfer, easy.get()};

  CURLcode rc = CURLE_OK;
  // Keeps the first error and skips the options after it, so one test at the end is enough. The
  // value goes through a variadic call unconverted, so numeric options must be passed as long or
  // curl_off_t exactly as curl expects.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy.get(), option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, t.share.get());
  set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
  set(CURLOPT_ERRORBUFFER, transfer.errors);
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&headerContext));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&transfer));
  set(CURLOPT_HTTPHEADER, headers.get());
  // curl does not copy the body but reads it during the transfer; `request` outlives that because
  // Run blocks.
  if (request.postBody) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
    set(CURLOPT_POSTFIELDS, request.postBody->data());
  }
  // 301, 302 and 303 turn a POST into a GET without body.
  set(CURLOPT_POSTREDIR, 0L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Authorization goes only to the first host, port and scheme of a redirect chain.
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  // curl's connection phase includes the TLS handshake, so this bounds both together.
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (caFile != nullptr && *caFile != '\0') set(CURLOPT_CAINFO, caFile);
  if (caDir != nullptr && *caDir != '\0') set(CURLOPT_CAPATH, caDir);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  set(CURLOPT_FORBID_REUSE, slot.keep() ? 0L : 1L);
  // Set even when empty, so that curl never falls back to its own reading of the environment.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, noProxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));

  const CURLcode result = Run(t, easy.get(), transfer);
  Exchange out;
  // Filled in after a failure too, so a transfer that broke off halfway still returns its status
  // and the part of the body that arrived. The status is 0 when no answer came.
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.status);
  out.answered = transfer.answered;
  out.body = std::move(transfer.body);
  if (result != CURLE_OK) {
    // The most precise cause comes first: the handshake flag, then the text curl or Serve left in
    // the buffer, then curl's general text for the code.
    if (transfer.handshakeTimedOut) {
      out.failure = Error{"TLS handshake timeout"};
    } else if (transfer.errors[0] != '\0') {
      out.failure = Error{transfer.errors};
    } else {
      out.failure = Error{curl_easy_strerror(result)};
    }
  }
  return out;
}

}  // namespace tallisk::veeam
