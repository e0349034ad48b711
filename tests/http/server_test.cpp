/*
 * Runs a real server on a loopback port and checks what raw HTTP clients get back from it. A test
 * hands the server a handler, a client sends request bytes written out by hand, and the parsed
 * reply is compared with what that handler should have caused. Shared answers carry a counter that
 * their finish callback raises, and the reference count of their pieces shows when the server has
 * let go of them. What the server does on its own threads shortly after a reply is polled for
 * rather than checked at once. The last tests cover a full descriptor table, the parsing of listen
 * addresses and a port that cannot be had.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/loopback_client.h"

namespace tallisk::http {
namespace {

using loopback::Client;
using loopback::Eventually;
using loopback::Get;
using loopback::Text;

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Reply = bhttp::response<bhttp::string_body>;
using namespace std::chrono_literals;

// 1,048,576 + 4,096 = 1,052,672 bytes, counted from the request line through the closing blank
// line. The test of oversized headers expects exactly this many to be served and one more to be
// refused.
constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;

// Pieces made from `texts`, for a SharedBody.
std::shared_ptr<const SharedBody::Pieces> PiecesOf(const std::vector<std::string>& texts) {
  // Each text is copied into a string of its own, so the pieces do not depend on `texts` once this
  // returns.
  auto pieces = std::make_shared<SharedBody::Pieces>();
  for (const std::string& text : texts)
    pieces->push_back(std::make_shared<const std::string>(text));
  return pieces;
}

// A body far larger than what the socket buffers take, made of one piece repeated.
std::shared_ptr<const SharedBody::Pieces> Endless() {
  // 64 entries point to the same 4 MiB string: the client is promised 256 MiB while the process
  // holds only 4 MiB of it. A client that stops reading therefore keeps the answer unfinished for
  // as long as a test needs.
  auto piece = std::make_shared<const std::string>(std::size_t{4} << 20, 'x');
  return std::make_shared<const SharedBody::Pieces>(64, piece);
}

// An answer whose end can be observed: the body holds one reference to `pieces` until the server
// drops it, and `finished` goes up when the server calls on_finish. The callback keeps a reference
// to the caller's counter, so the counter has to outlive the response.
Response SharedAnswer(std::shared_ptr<const SharedBody::Pieces> pieces,
                      std::atomic<int>& finished) {
  Response response;
  response.headers.push_back({"Content-Type", "text/plain"});
  response.body = SharedBody(std::move(pieces));
  response.on_finish = [&finished] { ++finished; };
  return response;
}

class ServerTest : public testing::Test {
 protected:
  void Start(Handler handler, unsigned threads = 2) {
    // Port 0 lets the system pick a free port, so tests do not collide with each other or with
    // other processes; Port() then tells the clients where to connect.
    Status started = server_.Start(":0", std::move(handler), threads);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_NE(server_.Port(), 0);
  }
  std::uint16_t Port() const { return server_.Port(); }

  // As a member of the fixture it is destroyed after the test body's local variables. Handlers and
  // finish callbacks that refer to such locals must have run for the last time before the body
  // returns, which is one reason the tests wait for their counters.
  Server server_;
};

// Echoes what the handler was given: method, target, path, query, version, one header.
Response Echo(const Request& r) {
  // The name is looked up in lower case although the clients send "X-Thing", so a match also shows
  // that case is ignored. A missing header gives a null pointer, echoed as "-".
  const std::string* thing = r.FirstHeader("x-thing");
  return Text(r.method + "|" + r.target + "|" + r.path + "|" + r.raw_query + "|" +
              std::to_string(r.version) + "|" + (thing ? *thing : "-"));
}

TEST_F(ServerTest, HandlerSeesTheRequestAsSent) {
  Start(Echo);
  // The target is echoed as sent, while the path is percent-decoded and the query is not:
  // "/a%20b?x=%20&y" gives path "/a b" and query "x=%20&y". An absolute target loses its scheme
  // and host in the path, "*" stays as it is, and of two equal headers the first is returned.
  // Version 11 stands for HTTP/1.1.
  const std::pair<std::string, std::string> cases[] = {
      {Get("/a%20b?x=%20&y", "X-Thing: one\r\nX-Thing: two\r\n"),
       "GET|/a%20b?x=%20&y|/a b|x=%20&y|11|one"},
      {Get("/%6Detrics"), "GET|/%6Detrics|/metrics||11|-"},
      {"POST http://h:1/p?q HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
       "POST|http://h:1/p?q|/p|q|11|-"},
      {"BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", "BREW|/pot|/pot||11|-"},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS|*|*||11|-"},
      {"GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET|/old|/old||10|-"},
  };
  // One connection carries all the cases, so each also shows that the request before it was
  // consumed whole; the unused body "abc" must not be taken for the start of the next request.
  Client client(Port());
  for (const auto& [request, echoed] : cases) {
    ASSERT_TRUE(client.Send(request));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->result_int(), 200);
    EXPECT_EQ(reply->body(), echoed);
  }
}

TEST_F(ServerTest, ReplyCarriesDateContentLengthAndTheHandlersHeaders) {
  Start([](const Request&) {
    Response response = Text("hello");
    response.status = 404;
    response.headers.push_back({"X-Twice", "1"});
    response.headers.push_back({"X-Twice", "2"});
    return response;
  });
  Client client(Port());
  ASSERT_TRUE(client.Send(Get("/")));
  std::optional<Reply> reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 404);
  EXPECT_EQ(reply->version(), 11);
  EXPECT_EQ((*reply)[bhttp::field::content_length], "5");
  EXPECT_EQ((*reply)[bhttp::field::content_type], "text/plain");
  // Repeated headers stay separate fields instead of being merged or overwritten.
  EXPECT_EQ(reply->count("X-Twice"), 2u);
  std::string date((*reply)[bhttp::field::date]);
  // FullMatch anchors the pattern at both ends, so this accepts only the fixed-length HTTP date,
  // such as "Sun, 06 Nov 1994 08:49:37 GMT", with a two-digit day and nothing around it.
  EXPECT_TRUE(RE2::FullMatch(
      date, R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
            R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)"))
      << date;
  EXPECT_EQ(reply->body(), "hello");
}

TEST_F(ServerTest, HandlerHeadersCannotSplitTheReplyOrChangeItsFraming) {
  Start([](const Request&) {
    Response response = Text("abc");
    response.headers.push_back({"X-Bad", "a\r\nX-Injected: 1"});
    response.headers.push_back({"Content-Length", "999"});
    response.headers.push_back({"Transfer-Encoding", "chunked"});
    return response;
  });
  Client client(Port());
  // Two requests are sent at once because wrong framing shows best on the second reply: with a
  // length of 999 on the wire, the client would swallow that reply as part of the first body.
  ASSERT_TRUE(client.Send(Get("/") + Get("/")));
  for (int i = 0; i < 2; ++i) {
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply);
    // CR and LF each become one space, hence the two spaces; the text after them stays inside the
    // value and does not become a field.
    EXPECT_EQ((*reply)["X-Bad"], "a  X-Injected: 1");
    EXPECT_EQ(reply->count("X-Injected"), 0u);
    EXPECT_EQ((*reply)[bhttp::field::content_length], "3");
    EXPECT_EQ(reply->count(bhttp::field::transfer_encoding), 0u);
    EXPECT_EQ(reply->body(), "abc");
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrderAndCloseIsHonoured) {
  Start([](const Request& r) {
    // The first answer takes longest, so answering out of order would show.
    if (r.path == "/1") std::this_thread::sleep_for(50ms);
    return Text(r.path);
  });
  Client client(Port());
  // The bodies look like the start of a request on purpose: "GET /" is the 5 bytes declared for
  // /2, and /3 sends "GET" as one chunk. A server that left a body unread would parse it as the
  // next request. The request after "Connection: close" must get no answer.
  ASSERT_TRUE(client.Send(
      Get("/1") + "POST /2 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nGET /" +
      "POST /3 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nGET\r\n0\r\n\r\n" +
      Get("/4", "Connection: close\r\n") + Get("/never")));
  for (const char* path : {"/1", "/2", "/3", "/4"}) {
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->body(), path);
    // The string_view makes this a comparison of text; two `const char*` would be compared by
    // address.
    EXPECT_EQ(reply->keep_alive(), std::string_view(path) != "/4") << path;
  }
  EXPECT_TRUE(client.ServerClosed());
}

TEST_F(ServerTest, Http10ConnectionClosesUnlessKeepAliveIsAsked) {
  Start([](const Request&) { return Text("old"); });
  {
    Client client(Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->version(), 10);
    EXPECT_EQ(reply->body(), "old");
    EXPECT_TRUE(client.ServerClosed());
  }
  Client client(Port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply);
    // HTTP/1.0 closes by default, so the reply has to say that the connection stays open; for
    // HTTP/1.1 silence is enough.
    EXPECT_EQ((*reply)[bhttp::field::connection], "keep-alive");
    EXPECT_EQ(reply->body(), "old");
  }
}

TEST_F(ServerTest, SharedBodyIsSentWholeWithItsLengthAndFinishedOnce) {
  // More pieces than one gathered system call takes, an empty one among them.
  std::vector<std::string> texts = {"first,", ""};
  for (int i = 0; i < 300; ++i) texts.push_back(std::to_string(i) + ",");
  std::string whole;
  for (const std::string& text : texts) whole += text;
  const std::string length = std::to_string(whole.size());
  std::shared_ptr<const SharedBody::Pieces> pieces = PiecesOf(texts);
  std::atomic<int> finished{0};
  // The handler captures `pieces` by reference and copies it only into a response. The test's own
  // pointer is thus the single lasting owner, and a use_count() of 1 below means that no response
  // holds the pieces any more.
  Start([&](const Request&) { return SharedAnswer(pieces, finished); });

  // `head` says that the reply comes without a body, `version` is the one expected in the reply,
  // and `stays_open` decides whether a second request follows or the server's close is awaited.
  struct Case {
    const char* what;
    std::string request;
    bool head;
    int version;
    bool stays_open;
  };
  const Case cases[] = {
      {"1.1", Get("/"), false, 11, true},
      {"1.1 close", Get("/", "Connection: close\r\n"), false, 11, false},
      {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, 10, true},
      {"1.0", "GET / HTTP/1.0\r\n\r\n", false, 10, false},
      {"HEAD 1.1", "HEAD / HTTP/1.1\r\nHost: t\r\n\r\n", true, 11, true},
      {"HEAD 1.0 keep-alive", "HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, 10, true},
  };
  for (const Case& c : cases) {
    // Resetting is sound because the case before waited for its last finish and for the pieces to
    // be released, so no older response can still raise the counter.
    finished = 0;
    Client client(Port());
    ASSERT_TRUE(client.Send(c.request));
    // The client must be told about HEAD: the reply announces the full length, and a parser
    // unaware of it would wait for a body that is not coming.
    std::optional<Reply> reply = client.Read(c.head);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->version(), c.version) << c.what;
    EXPECT_FALSE(reply->chunked()) << c.what;
    EXPECT_EQ((*reply)[bhttp::field::content_length], length) << c.what;
    EXPECT_EQ(reply->body(), c.head ? "" : whole) << c.what;
    EXPECT_EQ(reply->keep_alive(), c.stays_open) << c.what;
    // The client can have the last byte before the server's thread runs the callback, so the count
    // is polled.
    EXPECT_TRUE(Eventually([&] { return finished == 1; })) << c.what;
    if (c.stays_open) {
      ASSERT_TRUE(client.Send(Get("/")));  // the connection is still in step
      std::optional<Reply> next = client.Read();
      ASSERT_TRUE(next) << c.what;
      EXPECT_EQ(next->body(), whole) << c.what;
      EXPECT_TRUE(Eventually([&] { return finished == 2; })) << c.what;
    } else {
      EXPECT_TRUE(client.ServerClosed()) << c.what;
    }
    // The server holds the pieces no longer than the response.
    EXPECT_TRUE(Eventually([&] { return pieces.use_count() == 1; })) << c.what;
    // Polling stops as soon as the count is reached; the pause gives a wrong second call time to
    // show up before the exact comparison.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished, c.stays_open ? 2 : 1) << c.what;
  }
}

TEST_F(ServerTest, HeadGetsTheHeadersOfGetWithoutBody) {
  std::atomic<int> finished{0};
  Start([&](const Request& r) {
    Response response = Text(r.path == "/empty" ? "" : "twelve bytes");
    response.on_finish = [&] { ++finished; };
    return response;
  });
  Client client(Port());
  ASSERT_TRUE(client.Send(
      "HEAD / HTTP/1.1\r\nHost: t\r\n\r\nHEAD /empty HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/")));
  // Reading a HEAD reply without its body also keeps the client in step: bytes wrongly sent after
  // the headers would spoil the next reply on this connection.
  std::optional<Reply> head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[bhttp::field::content_length], "12");
  EXPECT_EQ((*head)[bhttp::field::content_type], "text/plain");
  EXPECT_EQ(head->body(), "");
  // An empty body says nothing about what GET would send, so no length is claimed.
  std::optional<Reply> empty = client.Read(true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count(bhttp::field::content_length), 0u);
  std::optional<Reply> get = client.Read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body(), "twelve bytes");
  // Three requests, three finishes: a reply to HEAD and one with an empty body count like the GET.
  EXPECT_TRUE(Eventually([&] { return finished == 3; }));
}

TEST_F(ServerTest, ClientLeavingMidBodyFinishesOnceAndReleasesThePieces) {
  std::atomic<int> finished{0};
  std::shared_ptr<const SharedBody::Pieces> pieces = Endless();
  Start([&](const Request&) { return SharedAnswer(pieces, finished); });
  auto client = std::make_unique<Client>(Port());
  ASSERT_TRUE(client->Send(Get("/")));
  // 200 KiB of 256 MiB proves that sending has begun, and the rest is far more than the socket
  // buffers take, so the answer cannot have finished yet.
  EXPECT_EQ(client->ReadRaw(std::size_t{200} * 1024).size(), std::size_t{200} * 1024);
  EXPECT_EQ(finished, 0);
  EXPECT_GT(pieces.use_count(), 1) << "the body under way holds its pieces";
  client->Abort();
  EXPECT_TRUE(Eventually([&] { return finished == 1; }));
  EXPECT_TRUE(Eventually([&] { return pieces.use_count() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(finished, 1);
}

TEST(ServerStopTest, StoppingTheServerFinishesResponsesInProgress) {
  // The counter and the pieces are declared before the server, so they are still alive when its
  // destruction runs the callback. The fixture is not used because the server has to be destroyed
  // in the middle of the test.
  std::atomic<int> finished{0};
  std::shared_ptr<const SharedBody::Pieces> pieces = Endless();
  auto server = std::make_unique<Server>();
  ASSERT_TRUE(server->Start(
      ":0", [&](const Request&) { return SharedAnswer(pieces, finished); }, 2));
  Client client(server->Port());
  ASSERT_TRUE(client.Send(Get("/")));
  EXPECT_EQ(client.ReadRaw(1024).size(), 1024u);  // the response is under way, the client stalls
  server.reset();
  // No polling here: by the time the destructor returns, the callback must have run and the pieces
  // must be released.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(pieces.use_count(), 1);
}

TEST_F(ServerTest, OversizedHeaderBlockIsRefusedWith431BeforeTheHandler) {
  std::atomic<int> calls{0};
  Start([&](const Request&) {
    ++calls;
    return Text("ok");
  });
  // Builds a request of exactly `total` bytes, its final blank line included. `total` must be at
  // least the length of the fixed parts, or the unsigned subtraction wraps around.
  auto with_padding = [](std::size_t total) {
    std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: ";
    std::string tail = "\r\n\r\n";
    return head + std::string(total - head.size() - tail.size(), 'p') + tail;
  };
  // Up to the limit, any one field or the target may take most of it.
  for (const std::string& request :
       {with_padding(kHeaderLimit),
        "GET /" + std::string(kHeaderLimit / 2, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    Client client(Port());
    ASSERT_TRUE(client.Send(request));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << request.size();
    EXPECT_EQ(reply->result_int(), 200);
  }
  // One byte over, about three times over, and a target that alone uses up the limit, so that its
  // surroundings push it past. The second size matters because the refusal must still reach a
  // client that has much left to send.
  for (const std::string& request :
       {with_padding(kHeaderLimit + 1), with_padding(3 * kHeaderLimit),
        "GET /" + std::string(kHeaderLimit, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    Client client(Port());
    client.Send(request);  // the server may hang up before taking it all
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << request.size();
    EXPECT_EQ(reply->result_int(), 431) << request.size();
    EXPECT_EQ(reply->body(), "431 Request Header Fields Too Large");
    EXPECT_FALSE(reply->keep_alive());
    EXPECT_TRUE(client.ServerClosed());
  }
  // Only the two requests within the limit reached the handler.
  EXPECT_EQ(calls, 2);
}

TEST_F(ServerTest, MalformedRequestIsRefusedAndTheConnectionClosed) {
  std::atomic<int> calls{0};
  Start([&](const Request&) {
    ++calls;
    return Text("ok");
  });
  // A missing Host is an error in HTTP/1.1 only, yet two of them are refused in HTTP/1.0 as well.
  // Two different lengths are refused because they leave the end of the body ambiguous.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",  // HTTP/1.1 requires Host
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET metrics HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "GET / HTTP/2.0\r\nHost: a\r\n\r\n",
      "GET / HTTP/1.2\r\nHost: a\r\n\r\n",
  };
  for (const std::string& request : cases) {
    Client client(Port());
    ASSERT_TRUE(client.Send(request));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->result_int(), 400) << request;
    EXPECT_EQ(reply->body(), "400 Bad Request");
    EXPECT_EQ((*reply)[bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_FALSE(reply->keep_alive()) << request;
    EXPECT_TRUE(client.ServerClosed()) << request;
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(ServerTest, StalledClientsDelayNoOtherClient) {
  std::atomic<int> finished{0};
  std::shared_ptr<const SharedBody::Pieces> pieces = Endless();
  // One pool thread: a client that blocked it would block everyone.
  Start(
      [&](const Request& r) {
        return r.path == "/endless" ? SharedAnswer(pieces, finished) : Text("served");
      },
      1);
  // Three ways to stall, each on its own connection: a header cut in the middle of a name, a body
  // with 3 of its 100 bytes, and an answer that is not read.
  Client half_request(Port());
  ASSERT_TRUE(half_request.Send("GET / HTTP/1.1\r\nHo"));
  Client half_body(Port());
  ASSERT_TRUE(half_body.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc"));
  Client non_reader(Port());
  ASSERT_TRUE(non_reader.Send(Get("/endless")));
  std::this_thread::sleep_for(100ms);  // let the endless answer fill every socket buffer

  for (int i = 0; i < 20; ++i) {
    Client other(Port());
    ASSERT_TRUE(other.Send(Get("/")));
    std::optional<Reply> reply = other.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "served");
  }
  // The stalled request has been neither answered nor dropped. The bytes sent next complete "Ho"
  // to "Host: t", which shows that the part received earlier was kept.
  EXPECT_TRUE(half_request.Silent(20ms));
  ASSERT_TRUE(half_request.Send("st: t\r\n\r\n"));
  std::optional<Reply> late = half_request.Read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body(), "served");
  EXPECT_EQ(finished, 0);
  // The endless answer ends only when its client goes. Waiting for that here lets the callback run
  // while `finished` still exists, since the server outlives this function.
  non_reader.Abort();
  EXPECT_TRUE(Eventually([&] { return finished == 1; }));
}

TEST_F(ServerTest, ServesIpv4AndIpv6OnOneListener) {
  // The handler sees the client's address, an IPv4 one as plain IPv4 on the dual-stack socket.
  Start([](const Request& r) { return Text(r.peer); });
  for (bool ipv6 : {false, true}) {
    Client client(Port(), ipv6);
    ASSERT_TRUE(client.Send(Get("/") + Get("/")));
    for (int i = 0; i < 2; ++i) {
      std::optional<Reply> reply = client.Read();
      ASSERT_TRUE(reply) << (ipv6 ? "IPv6" : "IPv4");
      EXPECT_EQ(reply->body(), ipv6 ? "::1" : "127.0.0.1");
    }
  }
}

// Whether UndefinedBehaviorSanitizer's vptr check runs in this process. Whenever its type cache
// misses, it proves the object's vtable readable by writing it into a pipe; with no descriptor
// left the pipe fails and it reports a sound object as having an "invalid vptr" (and, built not
// to recover, ends the process). Any pool thread may take such a miss while the table is full.
// The build says so (TALLISK_UBSAN): clang's ThreadSanitizer runtime carries UBSan's handlers
// too, so finding them in the process would not tell.
bool VptrCheckNeedsDescriptors() { return TALLISK_UBSAN != 0; }

// Fills the process's descriptor table up to a lowered limit and undoes it all on release, so
// a failing assertion cannot leave the tests that follow without descriptors.
class DescriptorFill {
 public:
  DescriptorFill() = default;
  // A copy would own the same descriptor numbers and close them a second time, perhaps after they
  // had been reused for something else.
  DescriptorFill(const DescriptorFill&) = delete;
  DescriptorFill& operator=(const DescriptorFill&) = delete;
  ~DescriptorFill() { Release(); }

  // Lowers the limit to `limit` and opens descriptors until none is left; false (with the reason
  // in `why`) when the table could not be filled.
  bool Fill(rlim_t limit, std::string& why) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
      why = std::string("getrlimit: ") + std::strerror(errno);
      return false;
    }
    rlimit low = saved_;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one back in Release(); the minimum keeps this from raising a limit that is already
    // lower.
    low.rlim_cur = std::min(limit, saved_.rlim_cur);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
      why = std::string("setrlimit: ") + std::strerror(errno);
      return false;
    }
    // Set as soon as the limit has changed, so Release() restores it even when filling fails
    // further down.
    lowered_ = true;
    int fd;
    while ((fd = open("/dev/null", O_RDONLY)) >= 0) fds_.push_back(fd);
    // EMFILE means that this process's own limit was reached; any other error, such as a table
    // full system-wide, would not set up the intended state. At least one descriptor must be held,
    // or FreeOne() would have nothing to close.
    if (errno != EMFILE || fds_.empty()) {
      why = std::string("filling the table stopped at: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Frees one slot.
  void FreeOne() {
    // Needs a descriptor still held, as there is after a successful Fill().
    close(fds_.back());
    fds_.pop_back();
  }
  // May be called more than once: the list is emptied and the flag cleared, so the destructor does
  // nothing after an explicit call.
  void Release() {
    for (int fd : fds_) close(fd);
    fds_.clear();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> fds_;
};

TEST_F(ServerTest, AcceptFailuresAreRetriedUntilTheyPass) {
  if (VptrCheckNeedsDescriptors()) {
    GTEST_SKIP() << "the UBSan vptr check cannot run with the descriptor table full; "
                    "this test runs in the builds without it (plain, ASan, TSan)";
  }
  // The server starts before the table is filled, because its listening socket needs descriptors
  // too.
  Start([](const Request&) { return Text("accepted"); });
  DescriptorFill fill;
  std::string why;
  ASSERT_TRUE(fill.Fill(512, why)) << why;
  fill.FreeOne();  // room for the client's socket, none for the server's accepted one

  // The client takes the freed slot. The kernel completes the connection in the listen queue
  // before the server accepts it, so connecting and sending succeed although the server has no
  // descriptor for it.
  auto client = std::make_unique<Client>(Port());
  ASSERT_TRUE(client->Send(Get("/")));
  EXPECT_TRUE(client->Silent(200ms));  // the server could not take the connection yet

  // From here on accepting can succeed. The client does not reconnect or resend: its waiting
  // connection must be picked up by a later attempt of the server.
  fill.Release();
  std::optional<Reply> reply = client->Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "accepted");
  Client another(Port());
  ASSERT_TRUE(another.Send(Get("/")));
  EXPECT_TRUE(another.Read());
}

TEST(ListenPortTest, AcceptsNumbersAndServiceNames) {
  // An empty port means 0, a plus sign is allowed, and a leading zero does not make the number
  // octal: "080" is 80. Names are looked up as TCP services.
  const std::pair<const char*, int> ports[] = {{":8080", 8080},   {":0", 0},      {":", 0},
                                               {":65535", 65535}, {":+81", 81},   {":080", 80},
                                               {":http", 80},     {":https", 443}};
  for (const auto& [address, port] : ports) {
    Result<std::uint16_t> got = ListenPort(address);
    ASSERT_TRUE(got) << address << ": " << got.error().message;
    EXPECT_EQ(*got, port) << address;
  }
}

TEST(ListenPortTest, RefusesWhatIsNoPort) {
  // 184467440737095516160 is ten times 2^64, so arithmetic that wrapped at 64 bits would arrive at
  // 0, a valid port. "80 " is not a number because of its trailing space and is therefore reported
  // as an unknown service name.
  const std::pair<const char*, const char*> errors[] = {
      {":99999", "listen tcp: address 99999: invalid port"},
      {":65536", "listen tcp: address 65536: invalid port"},
      {":-1", "listen tcp: address -1: invalid port"},
      {":184467440737095516160", "listen tcp: address 184467440737095516160: invalid port"},
      {":no-such-service", "listen tcp: address tcp/no-such-service: unknown port"},
      {":80 ", "listen tcp: address tcp/80 : unknown port"},
      {"8080", "listen tcp: address 8080: missing port in address"},
      {":1:2", "listen tcp: address :1:2: too many colons in address"},
      {"localhost:80", "listen tcp: address localhost:80: only a port can be given"},
  };
  for (const auto& [address, text] : errors) {
    Result<std::uint16_t> got = ListenPort(address);
    ASSERT_FALSE(got) << address;
    EXPECT_EQ(got.error().message, text);
  }
}

TEST(ServeTest, FailsAtOnceWhenThePortCannotBeHad) {
  Status invalid = Serve(":99999", [](const Request&) { return Response{}; });
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "listen tcp: address 99999: invalid port");

  // `first` holds a port chosen by the system until the test ends, so the second attempt to bind
  // it is certain to meet a port in use.
  Server first;
  ASSERT_TRUE(first.Start(
      ":0", [](const Request&) { return Response{}; }, 1));
  std::string port = std::to_string(first.Port());
  Status taken = Serve(":" + port, [](const Request&) { return Response{}; });
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "listen tcp :" + port + ": bind: address already in use");
}

}  // namespace
}  // namespace tallisk::http
