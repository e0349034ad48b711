#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <utility>
#include <variant>

namespace tallisk::http {

// One connection's byte stream: plain TCP, or TLS over it. Beast's HTTP reads and writes and the
// server's own are written against this one type, so the whole session is compiled once instead
// of once per kind of stream; each kind's own operations are compiled once, behind this, in
// connection_stream.cpp. Used by one connection's coroutine, on its strand.
class ConnectionStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  // A caller's handler, erased: completed on the executor it asked for (the connection's
  // strand), and still telling Asio whether it continues a composed operation of Beast's, so the
  // scheduler runs its completion on the same thread instead of waking another. (Left to itself,
  // any_completion_handler answers neither: its any_completion_executor cannot post.)
  template <class Signature>
  class Erased {
    using Handler = boost::asio::any_completion_handler<Signature>;

   public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using allocator_type = typename Handler::allocator_type;
    using cancellation_slot_type = typename Handler::cancellation_slot_type;

    template <class Caller>
    Erased(Caller caller, executor_type executor)
        : continuation_(IsContinuation(caller)),
          executor_(std::move(executor)),
          handler_(std::move(caller)) {}

    executor_type get_executor() const noexcept { return executor_; }
    allocator_type get_allocator() const noexcept { return handler_.get_allocator(); }
    cancellation_slot_type get_cancellation_slot() const noexcept {
      return handler_.get_cancellation_slot();
    }
    template <class... Args>
    void operator()(Args&&... args) {
      handler_(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(Erased* erased) { return erased->continuation_; }

   private:
    template <class Caller>
    static bool IsContinuation(Caller& caller) {
      using boost::asio::asio_handler_is_continuation;
      return asio_handler_is_continuation(std::addressof(caller));
    }

    bool continuation_;
    executor_type executor_;
    Handler handler_;
  };
  using ReadHandler = Erased<void(boost::beast::error_code, std::size_t)>;
  using WriteHandler = ReadHandler;
  using DoneHandler = Erased<void(boost::beast::error_code)>;

  explicit ConnectionStream(boost::asio::ip::tcp::socket socket);
  ~ConnectionStream();
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // From now on over TLS as the server, its handshake still to be made. OpenSSL's record buffers
  // (about 34 KiB) are given back while the connection waits.
  void StartTls(boost::asio::ssl::context& context);
  // The TLS session; null over plain TCP.
  SSL* Tls();
  // The TCP stream underneath: its timeouts, its socket, closing it.
  boost::beast::tcp_stream& Lowest();

  executor_type get_executor() noexcept;

  // The stream operations Beast's AsyncReadStream and AsyncWriteStream ask for.
  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return boost::asio::async_initiate<ReadToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer into) {
          ReadSome(into, Erase<void(boost::beast::error_code, std::size_t)>(std::move(handler)));
        },
        token, FirstBuffer(buffers));
  }
  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& from) {
          WriteSome(Gather(from),
                    Erase<void(boost::beast::error_code, std::size_t)>(std::move(handler)));
        },
        token, buffers);
  }

  // TLS only: the server's side of the handshake, and the close_notify exchange.
  template <class Token>
  auto async_handshake(Token&& token) {
    return InitiateTls(&ConnectionStream::Handshake, token);
  }
  template <class Token>
  auto async_shutdown(Token&& token) {
    return InitiateTls(&ConnectionStream::Shutdown, token);
  }

 private:
  // Asio hands at most this many buffers to one writev; a write_some may write any prefix.
  static constexpr std::size_t kMaxGather = 64;

  // A write's buffers, held until it completes.
  struct Gathered {
    std::unique_ptr<boost::asio::const_buffer[]> buffers;
    std::size_t count = 0;
  };

  template <class Signature, class Handler>
  Erased<Signature> Erase(Handler handler) {
    executor_type executor = boost::asio::get_associated_executor(handler, get_executor());
    return Erased<Signature>(std::move(handler), std::move(executor));
  }

  template <class Token>
  auto InitiateTls(void (ConnectionStream::*start)(DoneHandler), Token& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code)>(
        [this, start](auto handler) {
          (this->*start)(Erase<void(boost::beast::error_code)>(std::move(handler)));
        },
        token);
  }

  // A read_some may fill the first buffer alone (Asio's TLS stream always does); every read of
  // the server's is into one buffer anyway.
  template <class MutableBufferSequence>
  static boost::asio::mutable_buffer FirstBuffer(const MutableBufferSequence& buffers) {
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
      boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }

  // The first kMaxGather buffers of `buffers` that hold bytes: as many as a socket's writev takes,
  // and the first one, all that a TLS stream's write takes.
  template <class ConstBufferSequence>
  static Gathered Gather(const ConstBufferSequence& buffers) {
    std::array<boost::asio::const_buffer, kMaxGather> first;
    std::size_t count = 0;
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && count < kMaxGather;
         ++it) {
      boost::asio::const_buffer buffer(*it);
      if (buffer.size() > 0) first[count++] = buffer;
    }
    Gathered gathered{std::make_unique_for_overwrite<boost::asio::const_buffer[]>(count), count};
    std::copy_n(first.begin(), count, gathered.buffers.get());
    return gathered;
  }

  void ReadSome(boost::asio::mutable_buffer buffer, ReadHandler handler);
  void WriteSome(Gathered buffers, WriteHandler handler);
  void Handshake(DoneHandler handler);
  void Shutdown(DoneHandler handler);

  using Secure = boost::asio::ssl::stream<boost::beast::tcp_stream>;
  std::variant<boost::beast::tcp_stream, Secure> stream_;
};

}  // namespace tallisk::http
