/*
 * Holds a connection as plain TCP until StartTls replaces it with TLS over the same socket. Reads
 * and writes go to whichever stream is held, while Handshake and Shutdown throw
 * std::bad_variant_access on a plain one, so StartTls must come first.
 */
#include "http/connection_stream.h"

#include <boost/asio/consign.hpp>
#include <span>
#include <utility>

namespace tallisk::http {

namespace net = boost::asio;
namespace beast = boost::beast;

ConnectionStream::ConnectionStream(net::ip::tcp::socket socket)
    : stream_(std::in_place_type<beast::tcp_stream>, std::move(socket)) {}

ConnectionStream::~ConnectionStream() = default;

void ConnectionStream::StartTls(net::ssl::context& context) {
  // Moved out to a local first, because emplace destroys the stream held in the variant before it
  // builds the new one.
  beast::tcp_stream plain = std::move(std::get<beast::tcp_stream>(stream_));
  Secure& secure = stream_.emplace<Secure>(std::move(plain), context);
  SSL_set_mode(secure.native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

SSL* ConnectionStream::Tls() {
  Secure* secure = std::get_if<Secure>(&stream_);
  return secure ? secure->native_handle() : nullptr;
}

// StartTls replaces the stream object, so a reference obtained before that call must not be used
// after it.
beast::tcp_stream& ConnectionStream::Lowest() {
  Secure* secure = std::get_if<Secure>(&stream_);
  return secure ? secure->next_layer() : std::get<beast::tcp_stream>(stream_);
}

ConnectionStream::executor_type ConnectionStream::get_executor() noexcept {
  return Lowest().get_executor();
}

void ConnectionStream::ReadSome(net::mutable_buffer buffer, ReadHandler handler) {
  std::visit([&](auto& stream) { stream.async_read_some(buffer, std::move(handler)); }, stream_);
}

void ConnectionStream::WriteSome(Gathered buffers, WriteHandler handler) {
  // The view is taken before ownership moves into the handler; moving the unique_ptr leaves the
  // array at the same address, so the view stays valid.
  std::span<const net::const_buffer> view(buffers.buffers.get(), buffers.count);
  // The buffers go with the handler: freed once the write has completed.
  auto done = net::consign(std::move(handler), std::move(buffers.buffers));
  std::visit([&](auto& stream) { stream.async_write_some(view, std::move(done)); }, stream_);
}

void ConnectionStream::Handshake(DoneHandler handler) {
  std::get<Secure>(stream_).async_handshake(Secure::server, std::move(handler));
}

void ConnectionStream::Shutdown(DoneHandler handler) {
  std::get<Secure>(stream_).async_shutdown(std::move(handler));
}

}  // namespace tallisk::http
