// The server over TLS: the same answers as over plain HTTP on the same kind of listener (shared
// bodies included), the context asked for at every accept, a close_notify at the end of every
// connection the server closes, a stalled handshake cut like a stalled header, and each
// request's peer judged again by the policy of the moment.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/loopback_client.h"
#include "http/server.h"

namespace tallisk::http {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using loopback::Client;
using loopback::Reply;
using namespace std::chrono_literals;

// A throwaway self-signed certificate for 127.0.0.1 and its key, in PEM.
struct Identity {
  std::string certificate;
  std::string key;
};

Identity MakeIdentity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("tallisk test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  };
  Identity id{pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }), pem([&](BIO* b) {
                PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
              })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

std::shared_ptr<ssl::context> ServerContext(const Identity& id) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain(net::buffer(id.certificate));
  ctx->use_private_key(net::buffer(id.key), ssl::context::pem);
  return ctx;
}

// One request over TLS with a client that trusts only `trusted`; the raw reply, or the error.
// `end`, when given, receives the error the reply ended with.
std::string FetchOverTls(std::uint16_t port, const Identity& trusted, const std::string& request,
                         boost::system::error_code* end = nullptr) {
  net::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.add_certificate_authority(net::buffer(trusted.certificate));
  ctx.set_verify_mode(ssl::verify_peer);
  ssl::stream<net::ip::tcp::socket> stream(ioc, ctx);
  boost::system::error_code ec;
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  if (ec) return "error: " + ec.message();
  net::write(stream, net::buffer(request), ec);
  std::string reply;
  char chunk[4096];
  for (;;) {
    std::size_t n = stream.read_some(net::buffer(chunk), ec);
    reply.append(chunk, n);
    if (ec) break;
  }
  if (end) *end = ec;
  return reply;
}

// The reply without its Date line, which differs between two answers.
std::string WithoutDate(std::string reply) {
  std::size_t at = reply.find("Date: ");
  if (at != std::string::npos) reply.erase(at, reply.find("\r\n", at) + 2 - at);
  return reply;
}

// Pieces of a shared body, more than one gathered write takes.
std::shared_ptr<const SharedBody::Pieces> ManyPieces() {
  auto pieces = std::make_shared<SharedBody::Pieces>();
  for (int i = 0; i < 200; ++i) {
    pieces->push_back(
        std::make_shared<const std::string>(std::to_string(i) + std::string(900, 'p')));
  }
  return pieces;
}

Response Route(const Request& r) {
  static const std::shared_ptr<const SharedBody::Pieces> kShared = ManyPieces();
  Response response;
  if (r.path == "/shared") {
    response.body = SharedBody(kShared);
  } else if (r.path == "/") {
    response.status = 308;
    response.headers = {{"Location", "/metrics"}};
  } else {
    response.status = 404;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = "404 page not found\n";
  }
  return response;
}

TEST(TlsServerTest, AnswersAsPlainHttpDoesAndTakesTheContextOfEachAccept) {
  const Identity first = MakeIdentity();
  const Identity second = MakeIdentity();
  std::mutex mutex;
  std::shared_ptr<ssl::context> current = ServerContext(first);
  std::atomic<int> asked{0};
  ServeOptions options;
  options.tls = [&] {
    ++asked;
    std::lock_guard lock(mutex);
    return current;
  };
  Server secure;
  ASSERT_TRUE(secure.Start(":0", Route, 2, options));
  Server plain;
  ASSERT_TRUE(plain.Start(":0", Route, 1));

  for (const char* target : {"/", "/nowhere", "/shared"}) {
    const std::string request =
        std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    Client client(plain.Port());
    ASSERT_TRUE(client.Send(request));
    std::string expected;
    for (std::string part; !(part = client.ReadRaw(4096)).empty();) expected += part;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(WithoutDate(FetchOverTls(secure.Port(), first, request)), WithoutDate(expected))
        << target;
  }

  // A new certificate serves the connections accepted after it was put in place.
  {
    std::lock_guard lock(mutex);
    current = ServerContext(second);
  }
  const std::string request = "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(FetchOverTls(secure.Port(), first, request).starts_with("error: "));
  EXPECT_TRUE(FetchOverTls(secure.Port(), second, request).starts_with("HTTP/1.1 308"));
  EXPECT_EQ(asked.load(), 5);

  // No context: plain HTTP on the same server type.
  {
    std::lock_guard lock(mutex);
    current = nullptr;
  }
  Client fallback(secure.Port());
  ASSERT_TRUE(fallback.Send(request));
  std::optional<Reply> reply = fallback.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 308);
}

// A connection the server ends after its answer, or after refusing a request, ends with its
// close_notify: the client can tell the whole answer from one cut short.
TEST(TlsServerTest, ClosedConnectionsEndWithCloseNotify) {
  const Identity id = MakeIdentity();
  ServeOptions options;
  options.tls = [ctx = ServerContext(id)] { return ctx; };
  Server server;
  ASSERT_TRUE(server.Start(":0", Route, 1, options));
  static const struct {
    const char* request;
    const char* status;
  } kCases[] = {
      {"GET /shared HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 308"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},  // no Host: refused
      {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 999999999\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : kCases) {
    boost::system::error_code end;
    EXPECT_TRUE(FetchOverTls(server.Port(), id, c.request, &end).starts_with(c.status))
        << c.request;
    EXPECT_EQ(end, net::error::eof) << c.request << ": " << end.message();
  }
}

TEST(TlsServerTest, StalledHandshakeIsCutLikeAStalledHeader) {
  const Identity id = MakeIdentity();
  ServeOptions options;
  options.tls = [ctx = ServerContext(id)] { return ctx; };
  options.request_timeout = 300ms;
  Server server;
  ASSERT_TRUE(server.Start(":0", Route, 1, options));
  for (std::string_view sent : {std::string_view(), std::string_view("\x16\x03\x01", 3)}) {
    Client client(server.Port());
    if (!sent.empty()) client.Send(sent);
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ServerClosed());
    EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
  }
}

// A kept-alive TLS connection that sends one request at a time; each answer's status line, or
// "closed" when the connection ends without one.
class TlsConnection {
 public:
  TlsConnection(std::uint16_t port, const Identity& trusted) : ctx_(ssl::context::tls_client) {
    ctx_.add_certificate_authority(net::buffer(trusted.certificate));
    ctx_.set_verify_mode(ssl::verify_peer);
    stream_.emplace(ioc_, ctx_);
    boost::system::error_code ec;
    stream_->next_layer().connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream_->handshake(ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  std::string Ask(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
    boost::system::error_code ec;
    net::write(*stream_, net::buffer(request), ec);
    if (ec) return "closed";
    boost::beast::http::response<boost::beast::http::string_body> reply;
    boost::beast::http::read(*stream_, buffer_, reply, ec);
    if (ec) return "closed";
    return std::to_string(reply.result_int());
  }

 private:
  net::io_context ioc_;
  ssl::context ctx_;
  std::optional<ssl::stream<net::ip::tcp::socket>> stream_;
  boost::beast::flat_buffer buffer_;
};

TEST(TlsServerTest, PeersAreJudgedAgainBeforeEachRequest) {
  const Identity id = MakeIdentity();
  std::atomic<bool> allowed{true};
  std::atomic<int> judged{0};
  ServeOptions options;
  options.tls = [ctx = ServerContext(id)] { return ctx; };
  options.tls_peer_allowed = [&](SSL* ssl) {
    ++judged;
    return ssl != nullptr && allowed.load();
  };
  Server server;
  ASSERT_TRUE(server.Start(":0", Route, 2, options));

  TlsConnection kept(server.Port(), id);
  EXPECT_EQ(kept.Ask("/"), "308");
  EXPECT_EQ(kept.Ask("/nowhere"), "404");
  EXPECT_EQ(judged.load(), 2);
  allowed = false;  // a reload no longer admits this client
  EXPECT_EQ(kept.Ask("/"), "closed");
  TlsConnection fresh(server.Port(), id);
  EXPECT_EQ(fresh.Ask("/"), "closed");
  allowed = true;
  TlsConnection again(server.Port(), id);
  EXPECT_EQ(again.Ask("/"), "308");
}

}  // namespace
}  // namespace tallisk::http
