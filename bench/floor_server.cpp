// The floor of the scrape figures on this machine: answers every request on a connection with
// the same fixed body of N bytes, from one buffer, in one gathered write, with nothing gathered,
// encoded or parsed beyond finding the end of the request's head. What it measures is the cost of
// moving those bytes over this loopback to that client; e2e_bench's figures are read against it.
//   floor_server <port> <body bytes>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace net = boost::asio;
using net::ip::tcp;

void Serve(tcp::socket socket, const std::string& head, const std::string& body) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  net::streambuf request;
  for (;;) {
    const std::size_t n = net::read_until(socket, request, "\r\n\r\n", ec);
    if (ec) return;
    request.consume(n);
    const std::array<net::const_buffer, 2> reply{net::buffer(head), net::buffer(body)};
    net::write(socket, reply, ec);
    if (ec) return;
  }
}

std::size_t Number(std::string_view text) {
  std::size_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_server <port> <body bytes>\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(Number(argv[1]));
  const std::string body(Number(argv[2]), 'x');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = acceptor.accept(ec);
    if (ec) continue;
    std::thread(Serve, std::move(socket), std::cref(head), std::cref(body)).detach();
  }
}
