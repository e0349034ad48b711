#include "http/request_reading.h"

#include <algorithm>
#include <boost/asio/ssl/error.hpp>

#include "http/refusals.h"
#include "http/serving_context.h"

namespace tallisk::http {

bool ClientWentAway(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

net::awaitable<beast::error_code> ReadHeader(ConnectionStream& stream, beast::flat_buffer& buffer,
                                             RequestReader& reader, HeaderBudget::Lease& lease,
                                             bool first, const ServeOptions& options) {
  beast::tcp_stream& timed = stream.Lowest();
  if (!first) {
    timed.expires_after(buffer.size() > 0 ? options.request_timeout : options.idle_timeout);
  }
  bool started = first || buffer.size() > 0;
  std::size_t taken = 0;
  for (;;) {
    while (buffer.size() > 0) {
      beast::error_code ec;
      std::size_t used = reader.put(buffer.data(), ec);
      buffer.consume(used);
      taken += used;
      // The parsed form can be many times the bytes it came from: charge it before going on.
      if (!lease.Resize(buffer.capacity() + reader.Footprint())) {
        co_return bhttp::error::header_limit;
      }
      // A head refused as it ends (its framing) is refused, though it is whole.
      if (ec && ec != bhttp::error::need_more) co_return ec;
      if (reader.is_header_done()) {
        co_return taken > kHeaderLimit ? bhttp::error::header_limit : beast::error_code{};
      }
      if (ec == bhttp::error::need_more || used == 0) break;
    }
    if (taken + buffer.size() > kHeaderLimit) co_return bhttp::error::header_limit;
    const std::size_t room = beast::read_size(buffer, kBodyChunk);
    if (!lease.Resize(std::max(buffer.capacity(), buffer.size() + room) + reader.Footprint())) {
      co_return bhttp::error::header_limit;
    }
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), kNoThrow);
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
      co_return reader.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    }
    // A request begun and not finished in time; an idle connection's end is no refusal.
    if (ec == beast::error::timeout && started) CountRefusal(RefusalReason::kDeadline);
    if (ec) co_return ec;
    buffer.commit(n);
    if (!started && n > 0) {
      started = true;
      timed.expires_after(options.request_timeout);
    }
  }
}

net::awaitable<SkippedBody> SkipBody(ConnectionStream& stream, beast::flat_buffer& buffer,
                                     RequestReader& reader, HeaderBudget::Lease& lease,
                                     std::size_t limit) {
  if (boost::optional<std::uint64_t> declared = reader.content_length();
      declared && *declared > limit) {
    co_return SkippedBody::kTooLarge;
  }
  reader.body_limit(limit);  // counts chunked bodies as they arrive
  // What a large head left in the buffer is not needed for a body.
  if (buffer.capacity() > kBodyChunk) buffer.shrink_to_fit();
  for (;;) {
    while (buffer.size() > 0) {
      beast::error_code ec;
      const std::size_t used = reader.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == bhttp::error::body_limit) co_return SkippedBody::kTooLarge;
      if (reader.is_done()) co_return SkippedBody::kRead;
      if (ec == bhttp::error::need_more || (!ec && used == 0)) break;
      if (ec) co_return SkippedBody::kFailed;
    }
    // Body bytes are taken as they come; only a chunk-size line or a trailer field waits whole
    // in the buffer, and none needs this much.
    if (buffer.size() >= kChunkLine) co_return SkippedBody::kFailed;
    const std::size_t room = kBodyChunk - buffer.size();
    if (!lease.Resize(std::max(buffer.capacity(), buffer.size() + room) + reader.Footprint())) {
      co_return SkippedBody::kFailed;
    }
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), kNoThrow);
    if (ec == beast::error::timeout) CountRefusal(RefusalReason::kDeadline);
    if (ec) co_return SkippedBody::kGone;
    buffer.commit(n);
  }
}

}  // namespace tallisk::http
