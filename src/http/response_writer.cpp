#include "http/response_writer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "http/refusals.h"
#include "http/serving_context.h"

namespace tallisk::http {
namespace {

// Pieces of a body that go out in one gathered write beside the head: Asio hands at most 64
// buffers to one writev, and the head's status line and fields take a few.
constexpr std::size_t kOneWrite = 48;

// The current time as the Date header writes it, recomputed once a second per thread.
std::string_view CurrentHttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t second = -1;
  thread_local std::array<char, 32> text{};
  thread_local int length = 0;
  std::time_t now = std::time(nullptr);
  if (now != second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    length = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                           kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
    second = now;
  }
  return {text.data(), static_cast<std::size_t>(length)};
}

// Writes what `serializer` holds (its head alone when `headOnly`), each write given
// `write_timeout` to make progress: a peer that reads nothing ends its connection, one that reads
// slowly but steadily is served. False when the write failed or stalled.
template <class Serializer>
net::awaitable<bool> WriteProgressing(ConnectionStream& stream, Serializer& serializer,
                                      bool head_only, const ServeOptions& options) {
  if (head_only) serializer.split(true);
  for (;;) {
    stream.Lowest().expires_after(options.write_timeout);
    auto [ec, n] = co_await bhttp::async_write_some(stream, serializer, kNoThrow);
    if (ec) {
      if (ec == beast::error::timeout) CountRefusal(RefusalReason::kDeadline);
      co_return false;
    }
    if (head_only ? serializer.is_header_done() : serializer.is_done()) break;
  }
  stream.Lowest().expires_never();
  co_return true;
}

// A handler's header value must not break the header block: line breaks become spaces.
std::string FieldValue(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// Framing belongs to the server, which knows how the body travels.
bool IsFramingField(std::string_view name) {
  return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding");
}

bool StatusHasBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Runs `on_finish` when the response is done with, however that happens.
struct FinishGuard {
  std::move_only_function<void()> on_finish;
  ~FinishGuard() {
    if (on_finish) on_finish();
  }
};

}  // namespace

std::string_view HttpDate() { return CurrentHttpDate(); }

net::awaitable<void> CloseGracefully(ConnectionStream& stream, beast::flat_buffer& buffer,
                                     const ServeOptions& options) {
  stream.Lowest().expires_after(options.close_linger);
  if (stream.Tls()) {
    auto [ec] = co_await stream.async_shutdown(kNoThrow);
    (void)ec;
  } else {
    beast::error_code ignored;
    stream.Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::size_t drained = 0;
    buffer.clear();
    buffer.shrink_to_fit();
    std::array<char, 4096> sink;
    while (drained < options.close_drain_bytes) {
      auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), kNoThrow);
      if (ec) break;
      drained += n;
    }
  }
  stream.Lowest().close();
}

net::awaitable<void> RefuseAndClose(ConnectionStream& stream, beast::flat_buffer& buffer,
                                    bhttp::status status, const ServeOptions& options) {
  bhttp::response<bhttp::string_body> response{status, 11};
  response.set(bhttp::field::date, HttpDate());
  response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = std::to_string(static_cast<unsigned>(status)) + " ";
  response.body() += bhttp::obsolete_reason(status);
  response.prepare_payload();
  bhttp::response_serializer<bhttp::string_body> serializer{response};
  if (!co_await WriteProgressing(stream, serializer, false, options)) co_return;
  co_await CloseGracefully(stream, buffer, options);
}

namespace {

void SetCork(tcp::socket& socket, bool on) {
  int value = on ? 1 : 0;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// How Beast writes a SharedBody: every piece as one buffer of the same gathered write as the
// head, read where it lies.
struct PiecesBody {
  using value_type = SharedBody;

  static std::uint64_t size(const value_type& body) { return body.Size(); }

  class writer {
   public:
    using const_buffers_type = std::vector<net::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      const_buffers_type buffers;
      buffers.reserve(body_.Parts().size());
      for (const SharedBody::Piece& piece : body_.Parts()) {
        buffers.emplace_back(piece->data(), piece->size());
      }
      return std::pair{std::move(buffers), false};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

// The Beast body type that writes each kind of Response body.
template <class Kind>
struct BeastBody;
template <>
struct BeastBody<std::string> {
  using type = bhttp::string_body;
};
template <>
struct BeastBody<SharedBody> {
  using type = PiecesBody;
};

std::size_t SizeOf(const std::string& body) { return body.size(); }
std::size_t SizeOf(const SharedBody& body) { return body.Size(); }

// Writes `answer` with `body` (taken from it) to a request; returns whether the connection stays
// open for the next one. A HEAD answer is its head alone, with the length GET would send; a
// HEAD answer without a body claims no length, since it says nothing about what GET would send.
template <class Kind>
net::awaitable<bool> SendWith(ConnectionStream& stream, const Response& answer, Kind body,
                              bool head, unsigned version, bool keep_alive,
                              const ServeOptions& options) {
  const auto status = static_cast<unsigned>(answer.status);
  const bool write_body = !head && StatusHasBody(status);
  const std::size_t size = SizeOf(body);

  bhttp::response<typename BeastBody<Kind>::type> response;
  response.version(version);
  response.result(status);
  response.set(bhttp::field::date, HttpDate());
  for (const Header& h : answer.headers) {
    if (!IsFramingField(h.name)) response.insert(h.name, FieldValue(h.value));
  }
  response.keep_alive(keep_alive);
  if (StatusHasBody(status) && (!head || size > 0)) response.content_length(size);
  if (write_body) response.body() = std::move(body);

  bhttp::response_serializer<typename BeastBody<Kind>::type> serializer{response};
  if (!write_body)
    co_return co_await WriteProgressing(stream, serializer, true, options) && keep_alive;
  // Corked, a body of more pieces than one gathered write takes leaves in full packets however
  // the writes split it; one of fewer pieces goes out whole in one write anyway, and the two
  // system calls would be spent for nothing.
  bool cork = false;
  if constexpr (std::is_same_v<Kind, SharedBody>) cork = response.body().Parts().size() > kOneWrite;
  if (cork) SetCork(stream.Lowest().socket(), true);
  if (!co_await WriteProgressing(stream, serializer, false, options)) co_return false;
  if (cork) SetCork(stream.Lowest().socket(), false);
  co_return keep_alive;
}

}  // namespace

net::awaitable<bool> Send(ConnectionStream& stream, Response answer, bool head, unsigned version,
                          bool keep_alive, const ServeOptions& options) {
  // Declared first, so it runs after the body is released, however the write ends.
  FinishGuard finish{std::move(answer.on_finish)};
  auto body = std::move(answer.body);
  if (std::string* text = std::get_if<std::string>(&body)) {
    co_return co_await SendWith(stream, answer, std::move(*text), head, version, keep_alive,
                                options);
  }
  co_return co_await SendWith(stream, answer, std::move(std::get<SharedBody>(body)), head, version,
                              keep_alive, options);
}

}  // namespace tallisk::http
