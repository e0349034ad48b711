#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "http/message.h"

// A blocking loopback HTTP client and small helpers for tests of the server.
namespace tallisk::http::loopback {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Reply = bhttp::response<bhttp::string_body>;
using namespace std::chrono_literals;

inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A blocking loopback client whose reads give up after ten seconds, so a server that fails to
// answer fails the test instead of hanging it. Replies are parsed by Beast.
class Client {
 public:
  // `from`: an IPv4 loopback address to connect from (127.0.0.2 ...), to play another client.
  explicit Client(std::uint16_t port, bool ipv6 = false, const char* from = nullptr,
                  int receive_buffer = 0) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
          << "bind: " << std::strerror(errno);
    }
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      rc = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    EXPECT_EQ(rc, 0) << "connect: " << std::strerror(errno);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int Fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next reply, or nullopt when the connection ends (or stalls) before a whole one came.
  std::optional<Reply> Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    parser.body_limit(boost::none);
    parser.eager(true);
    for (;;) {
      while (!pending_.empty() && !parser.is_done()) {
        beast::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec == bhttp::error::need_more || (!ec && used == 0)) break;
        if (ec) {
          ADD_FAILURE() << "unparsable reply: " << ec.message();
          return std::nullopt;
        }
      }
      if (parser.is_done()) return parser.release();
      char chunk[65536];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        pending_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 && parser.is_header_done()) {
        beast::error_code ec;
        parser.put_eof(ec);
        if (!ec && parser.is_done()) return parser.release();
      }
      return std::nullopt;
    }
  }

  // Reads up to `n` raw bytes (fewer if the connection ends).
  std::string ReadRaw(std::size_t n) {
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    char chunk[65536];
    while (out.size() < n) {
      ssize_t got = recv(fd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }

  // Whether the server closed the connection, with nothing more to read.
  bool ServerClosed() {
    char c;
    return pending_.empty() && recv(fd_, &c, 1, 0) == 0;
  }

  // Whether nothing arrives within `wait`.
  bool Silent(std::chrono::milliseconds wait) {
    timeval tv{0, static_cast<suseconds_t>(wait.count() * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK);
    timeval back{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Leaves with a reset, as a client that crashed or gave up does.
  void Abort() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

inline std::string Get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) + "\r\n";
}

inline Response Text(std::string body) {
  Response response;
  response.headers.push_back({"Content-Type", "text/plain"});
  response.body = std::move(body);
  return response;
}

}  // namespace tallisk::http::loopback
