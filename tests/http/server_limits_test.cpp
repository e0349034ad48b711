// What one client, or many, can take from the server: time to send a request or to stay idle,
// request bodies, memory for unfinished headers and for connections, a closing connection's
// lingering, descriptors; and deferred answers, which must hold up no other connection.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/loopback_client.h"
#include "http/refusals.h"
#include "http/server.h"

namespace tallisk::http {
namespace {

using loopback::Client;
using loopback::Eventually;
using loopback::Get;
using loopback::Reply;
using loopback::Text;
using namespace std::chrono_literals;

Response Ok(const Request&) { return Text("ok"); }

class LimitsTest : public ::testing::Test {
 protected:
  void Start(ServeOptions options, Handler handler = Ok, unsigned threads = 2) {
    Status started = server_.Start(":0", std::move(handler), threads, std::move(options));
    ASSERT_TRUE(started) << started.error().message;
  }
  std::uint16_t Port() const { return server_.Port(); }

  Server server_;
};

ServeOptions Short() {
  ServeOptions options;
  options.request_timeout = 300ms;
  options.close_linger = 300ms;
  options.idle_timeout = 1s;
  return options;
}

TEST_F(LimitsTest, HeaderMustArriveInTimeButIdleKeptAliveConnectionsStay) {
  Start(Short());
  const struct {
    const char* name;
    std::function<void(Client&)> act;
  } stalled[] = {
      {"silent after connecting", [](Client&) {}},
      {"half a request line", [](Client& c) { c.Send("GET /a HT"); }},
      {"trickling fields",
       [](Client& c) {
         c.Send("GET / HTTP/1.1\r\n");
         for (int i = 0; i < 8; ++i) {
           c.Send("X-Slow: 1\r\n");
           std::this_thread::sleep_for(60ms);
         }
       }},
      {"second request started, then stalled",
       [](Client& c) {
         c.Send(Get("/"));
         ASSERT_TRUE(c.Read());
         std::this_thread::sleep_for(400ms);  // idle beyond the limit: still open
         c.Send("GET / HTTP/1.1\r\nHost: t\r\n");
       }},
  };
  for (const auto& c : stalled) {
    Client client(Port());
    c.act(client);
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ServerClosed()) << c.name;  // no answer, only the close
    EXPECT_LT(std::chrono::steady_clock::now() - from, 5s) << c.name;
  }

  // Idle between requests for longer than the limit, each request sent in time.
  Client kept(Port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(kept.Send(Get("/")));
    std::optional<Reply> reply = kept.Read();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body(), "ok");
    std::this_thread::sleep_for(450ms);
  }
}

TEST_F(LimitsTest, OneDeadlineCoversHeadAndBodyAndIdleConnectionsAreClosed) {
  ServeOptions options = Short();
  options.idle_timeout = 700ms;
  Start(options);
  const std::string post = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n";
  const struct {
    const char* name;
    std::function<void(Client&)> act;
  } stalled[] = {
      {"head in time, body never sent", [&](Client& c) { c.Send(post); }},
      {"body trickled",
       [&](Client& c) {
         c.Send(post);
         for (int i = 0; i < 9; ++i) {
           c.Send("b");
           std::this_thread::sleep_for(60ms);
         }
       }},
      // Each half in time, the whole too late: the body gets no deadline of its own.
      {"head then body, slowly",
       [&](Client& c) {
         for (std::size_t at = 0; at < post.size(); at += 8) {
           c.Send(post.substr(at, 8));
           std::this_thread::sleep_for(40ms);
         }
         for (int i = 0; i < 10; ++i) {
           std::this_thread::sleep_for(20ms);
           c.Send("b");
         }
       }},
  };
  for (const auto& c : stalled) {
    Client client(Port());
    c.act(client);
    EXPECT_TRUE(client.ServerClosed()) << c.name;  // no answer, only the close
  }

  // Kept alive past the request deadline, closed at the idle one.
  Client idle(Port());
  ASSERT_TRUE(idle.Send(Get("/")));
  ASSERT_TRUE(idle.Read());
  const auto from = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.Silent(450ms));
  EXPECT_TRUE(idle.ServerClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - from, 600ms);
  EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
}

std::string Chunks(std::size_t count, std::size_t size) {
  std::string out;
  char head[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(head, sizeof head, "%zx\r\n", size);
    out += head + std::string(size, 'c') + "\r\n";
  }
  return out;
}

// What a body may be, and how it may be framed: only one plain "chunked" coding is understood
// (anything else leaves the body's end unknown), and a chunk line cannot make the server buffer.
TEST_F(LimitsTest, BodiesBeyondTheLimitOrFramedAmissAreRefused) {
  Start(Short(), [](const Request& r) { return Text(r.method); });
  const std::string declared = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: ";
  const std::string chunked = "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"declared, at the limit", declared + "65536\r\n\r\n" + std::string(65536, 'b'), 200},
      {"declared one byte over, none sent", declared + "65537\r\n\r\n", 413},
      {"declared 100 GB", declared + "100000000000\r\n\r\n", 413},
      {"chunked, at the limit", chunked + Chunks(2, 32768) + "0\r\n\r\n", 200},
      {"chunked, growing past it", chunked + Chunks(3, 32768), 413},
      {"chunked, one oversized chunk", chunked + "ffffffff\r\n", 413},
      {"chunked, malformed", chunked + "zz\r\n\r\n", 400},
      {"chunked, upper case",
       "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n", 200},
      {"chunked with an extension", chunked + "4;name=value\r\nbody\r\n0\r\n\r\n", 200},
      {"a chunk line of 4 KiB", chunked + "4;x=" + std::string(4096, 'e'), 400},
      {"a trailer field of 4 KiB", chunked + "0\r\nX-Trailer: " + std::string(4096, 't'), 400},
      {"chunked, identity",
       "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400},
      {"identity", "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"xchunked", "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"gzip, chunked",
       "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {"two fields",
       "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400},
      {"chunked and a length",
       "PUT / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n"
       "0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    Client client(Port());
    client.Send(c.request);  // the server may refuse before all of it is sent
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->result_int(), c.status) << c.name;
    if (c.status == 200) {
      ASSERT_TRUE(client.Send(Get("/"))) << c.name;
      reply = client.Read();
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->body(), "GET") << c.name;
    } else {
      EXPECT_FALSE(reply->keep_alive()) << c.name;
      EXPECT_TRUE(client.ServerClosed()) << c.name;
    }
  }
}

TEST_F(LimitsTest, TheHandlerJudgesTheHeadBeforeAnyBodyIsRead) {
  // Refuses requests without a credential, as the guard does.
  Start(Short(), [](const Request& r) -> HandlerOutcome {
    const std::string* authorization = r.FirstHeader("Authorization");
    if (authorization == nullptr) return PlainText(401, "Unauthorized\n");
    if (*authorization != "later") return Text("in");
    return Deferred{[](http::Reply reply, const ClientGone&) {
      std::thread([reply = std::move(reply)]() mutable {
        std::this_thread::sleep_for(100ms);
        reply(Text("later"));
      }).detach();
    }};
  });
  const std::string post = "POST / HTTP/1.1\r\nHost: t\r\n";
  const struct {
    const char* name;
    std::string head;
  } refused[] = {
      {"1 MiB declared, never sent", post + "Content-Length: 1048576\r\n\r\n"},
      {"waiting for 100 Continue", post + "Content-Length: 4\r\nExpect: 100-continue\r\n\r\n"},
      {"chunked, nothing sent", post + "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& c : refused) {
    Client client(Port());
    ASSERT_TRUE(client.Send(c.head));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->result_int(), 401) << c.name;  // a final answer, never 100 Continue
    EXPECT_TRUE(client.ServerClosed()) << c.name;
  }

  // A deferred answer (a password still under check) goes out with the body unread, then the
  // close: the client cannot hold the connection by never finishing its body.
  {
    Client deferred(Port());
    ASSERT_TRUE(deferred.Send(post + "Authorization: later\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              "10000;x=y\r\n"));
    std::optional<Reply> reply = deferred.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "later");
    EXPECT_FALSE(reply->keep_alive());
    EXPECT_TRUE(deferred.ServerClosed());
  }

  // Admitted, a client waiting for 100 Continue gets none: it sends its body anyway.
  Client admitted(Port());
  ASSERT_TRUE(admitted.Send(post + "Authorization: x\r\nContent-Length: 4\r\n" +
                            "Expect: 100-continue\r\n\r\n"));
  EXPECT_TRUE(admitted.Silent(200ms));
  ASSERT_TRUE(admitted.Send("body"));
  std::optional<Reply> reply = admitted.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(reply->body(), "in");
}

TEST_F(LimitsTest, UnfinishedHeadersShareOneBudgetAndReturnIt) {
  ServeOptions options = Short();
  options.request_timeout = 30s;
  options.header_budget = std::size_t{1024} * 1024;
  Start(options);
  const std::string opening = "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: ";

  auto holder = std::make_unique<Client>(Port());
  ASSERT_TRUE(holder->Send(opening + std::string(std::size_t{300} * 1024, 'p')));
  ASSERT_TRUE(Eventually([&] { return server_.HeaderBytesInUse() >= std::size_t{300} * 1024; }));

  {
    Client over(Port());
    over.Send(opening + std::string(std::size_t{600} * 1024, 'q'));  // the server may hang up first
    std::optional<Reply> reply = over.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 431);
    EXPECT_TRUE(over.ServerClosed());
  }

  holder.reset();
  ASSERT_TRUE(Eventually([&] { return server_.HeaderBytesInUse() == 0; }));

  // Many tiny fields are counted as what they take parsed, not on the wire (~100 KiB on the wire,
  // megabytes parsed).
  {
    std::string tiny = "GET / HTTP/1.1\r\nHost: t\r\n";
    for (int i = 0; i < 20000; ++i) tiny += "a:b\r\n";
    Client many(Port());
    many.Send(tiny + "\r\n");
    std::optional<Reply> reply = many.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 431);
  }
  // A refused connection gives its share back once it is closed.
  ASSERT_TRUE(Eventually([&] { return server_.HeaderBytesInUse() == 0; }));

  // Read buffers grow by doubling, and the budget counts what they really hold: a 200 KiB
  // header may take up to 400 KiB of buffer plus its parsed form.
  {
    Client after(Port());
    ASSERT_TRUE(after.Send(opening + std::string(std::size_t{200} * 1024, 'r') + "\r\n\r\n"));
    std::optional<Reply> reply = after.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200);
    // Waiting for its next request, the connection holds only a small read buffer.
    ASSERT_TRUE(Eventually([&] { return server_.HeaderBytesInUse() <= 4096; }));
  }
  ASSERT_TRUE(Eventually([&] { return server_.HeaderBytesInUse() == 0; }));
}

TEST_F(LimitsTest, OrdinaryRequestsAreServedWhenTheBudgetIsSpent) {
  // A budget of one byte is spent by anything beyond a connection's allowance.
  ServeOptions options = Short();
  options.header_budget = 1;
  Start(options);
  Client ordinary(Port());
  ASSERT_TRUE(ordinary.Send(Get("/")));
  std::optional<Reply> reply = ordinary.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);

  Client big(Port());
  big.Send("GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(std::size_t{100} * 1024, 'p') +
           "\r\n\r\n");
  reply = big.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 431);
}

TEST_F(LimitsTest, ClosingConnectionWaitsForThePeerOnlyBriefly) {
  Start(Short());
  const struct {
    const char* request;
    int status;
  } closing[] = {
      {"GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"BROKEN\r\n\r\n", 400},
  };
  for (const auto& c : closing) {
    Client client(Port());
    ASSERT_TRUE(client.Send(c.request));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->result_int(), c.status) << c.request;
    // The client never closes its side; the server closes anyway.
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ServerClosed()) << c.request;
    EXPECT_LT(std::chrono::steady_clock::now() - from, 5s) << c.request;
  }

  // A peer that keeps sending after the answer is cut off too.
  Client chatty(Port());
  ASSERT_TRUE(chatty.Send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(chatty.Read());
  const std::string noise(std::size_t{64} * 1024, 'n');
  const auto from = std::chrono::steady_clock::now();
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() - from < 10s) cut = !chatty.Send(noise);
  EXPECT_TRUE(cut);
}

// Deferred work that the test releases by hand, on a thread of its own.
struct HeldWork {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<http::Reply, ClientGone>> held;  // guarded by mutex

  Handler MakeHandler() {
    return [this](const Request&) {
      return Deferred{[this](http::Reply reply, ClientGone gone) {
        std::lock_guard lock(mutex);
        held.emplace_back(std::move(reply), std::move(gone));
        changed.notify_all();
      }};
    };
  }
  bool AwaitHeld(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return held.size() >= n; });
  }
};

TEST_F(LimitsTest, DeferredAnswersHoldUpNoOtherConnection) {
  HeldWork work;
  Handler deferred = work.MakeHandler();
  Start(
      Short(), [&](const Request& r) { return r.path == "/slow" ? deferred(r) : Text("quick"); },
      1);  // one I/O thread: a held one would block everything

  Client slow(Port());
  ASSERT_TRUE(slow.Send(Get("/slow") + Get("/after")));  // pipelined: answered in order
  ASSERT_TRUE(work.AwaitHeld(1));
  Client other(Port());
  ASSERT_TRUE(other.Send(Get("/")));
  std::optional<Reply> quick = other.Read();
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body(), "quick");
  EXPECT_TRUE(slow.Silent(50ms));

  std::thread([&] {
    std::lock_guard lock(work.mutex);
    EXPECT_FALSE(work.held[0].second());
    work.held[0].first(Text("slow answer"));
  }).join();
  std::optional<Reply> first = slow.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body(), "slow answer");
  std::optional<Reply> second = slow.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "quick");
}

TEST_F(LimitsTest, DeferredWorkSeesTheClientLeaveAndMayDropTheReply) {
  HeldWork work;
  Start(Short(), work.MakeHandler());
  {
    Client leaving(Port());
    ASSERT_TRUE(leaving.Send(Get("/")));
    ASSERT_TRUE(work.AwaitHeld(1));
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(work.mutex);
    return work.held[0].second();
  }));

  Client dropped(Port());
  ASSERT_TRUE(dropped.Send(Get("/")));
  ASSERT_TRUE(work.AwaitHeld(2));
  {
    std::lock_guard lock(work.mutex);
    EXPECT_FALSE(work.held[1].second());
    work.held[1].first = http::Reply();  // dropped unanswered
    work.held.clear();
  }
  EXPECT_TRUE(dropped.ServerClosed());
}

// Work may reply, or drop its Reply, before it returns (a scrape served on the connection's own
// thread): the answer still goes out in order on the kept connection, or the connection closes.
TEST_F(LimitsTest, DeferredWorkMayReplyBeforeItReturns) {
  Start(Short(), [](const Request& r) -> HandlerOutcome {
    if (r.path == "/quick") return Text("quick");
    return Deferred{[path = r.path](http::Reply reply, const ClientGone& gone) {
      if (path == "/now") {
        EXPECT_FALSE(gone());
        reply(Text("now"));
      }  // else dropped at once
    }};
  });
  Client kept(Port());
  ASSERT_TRUE(kept.Send(Get("/now") + Get("/quick") + Get("/now")));
  for (const char* body : {"now", "quick", "now"}) {
    std::optional<Reply> answer = kept.Read();
    ASSERT_TRUE(answer) << body;
    EXPECT_EQ(answer->body(), body);
  }
  Client dropped(Port());
  ASSERT_TRUE(dropped.Send(Get("/dropped")));
  EXPECT_TRUE(dropped.ServerClosed());
}

// Open descriptors of process `pid`.
std::size_t DescriptorsOf(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST(DescriptorReserveTest, AcceptStopsWhileOnlyTheReserveIsLeft) {
  constexpr rlim_t kLimit = 64;
  constexpr std::size_t kReserve = 24;
  int ports[2];
  ASSERT_EQ(pipe(ports), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A server with a small descriptor table, in a process of its own.
    close(ports[0]);
    rlimit low{kLimit, kLimit};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    Server server;
    ServeOptions options;
    options.descriptor_reserve = kReserve;
    if (!server.Start(":0", Ok, 1, options)) _exit(3);
    const std::uint16_t port = server.Port();
    if (write(ports[1], &port, sizeof port) != sizeof port) _exit(4);
    server.Run();
    _exit(0);
  }
  close(ports[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(ports[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};

  // Many more connections than the table could hold with the reserve kept free.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 80; ++i) clients.push_back(std::make_unique<Client>(port));
  std::this_thread::sleep_for(300ms);
  const std::size_t open = DescriptorsOf(child);
  EXPECT_LE(open, kLimit - kReserve);
  EXPECT_GT(open, 10u);

  // Each is served in turn as earlier ones leave.
  for (auto& client : clients) {
    ASSERT_TRUE(client->Send(Get("/", "Connection: close\r\n")));
    std::optional<Reply> reply = client->Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "ok");
    client.reset();
    EXPECT_LE(DescriptorsOf(child), kLimit - kReserve);
  }
}

// Each client (here a loopback address) holds at most its cap; a full budget sheds the client
// holding the most, its newest connection first; and a connection younger than the grace is
// not shed by a flood of bare connects, so a scraper that sends its request a round trip after
// connecting is served.
TEST_F(LimitsTest, ConnectionBudgetCapsEachPeerAndShedsTheBusiestNewestFirst) {
  ServeOptions options = Short();
  options.request_timeout = 30s;
  options.idle_timeout = 30s;
  options.silent_connection_bytes = 1000;
  options.plain_connection_bytes = 1000;
  options.connection_budget = 4000;
  options.peer_connections = 2;
  options.eviction_grace = 300ms;
  Start(options);
  auto served = [](Client& client, const char* who) {
    ASSERT_TRUE(client.Send(Get("/"))) << who;
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << who;
    EXPECT_EQ(reply->body(), "ok") << who;
  };
  const std::uint64_t capped = Refusals(RefusalReason::kPeerCap);

  Client a1(Port(), false, "127.0.0.2");
  auto a2 = std::make_unique<Client>(Port(), false, "127.0.0.2");
  // At its cap, with both young and neither asked anything yet: a third from the same address is
  // refused.
  {
    Client refused(Port(), false, "127.0.0.2");
    EXPECT_TRUE(refused.ServerClosed());
  }
  EXPECT_EQ(Refusals(RefusalReason::kPeerCap), capped + 1);
  std::this_thread::sleep_for(400ms);
  // Past the grace, it takes the place of the newest of its own.
  auto a3 = std::make_unique<Client>(Port(), false, "127.0.0.2");
  served(*a3, "a3");
  EXPECT_TRUE(a2->ServerClosed());
  a2.reset();
  served(a1, "a1");

  Client b(Port(), false, "127.0.0.3");
  served(b, "b");
  Client scraper(Port(), false, "127.0.0.4");
  served(scraper, "scraper");
  ASSERT_EQ(server_.ConnectionBytesInUse(), 4000u);
  std::this_thread::sleep_for(400ms);
  // The budget is full (a1, a3, b, scraper): a newcomer sheds the busiest address's newest.
  Client c(Port(), false, "127.0.0.5");
  served(c, "c");
  EXPECT_TRUE(a3->ServerClosed());
  a3.reset();

  std::this_thread::sleep_for(400ms);
  // A fresh connection that waits a round trip before its request outlives bare connects from
  // everywhere: each of them sheds an older idle one, never the fresh one, or is refused.
  Client fresh(Port(), false, "127.0.0.6");
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 12; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    flood.push_back(std::make_unique<Client>(Port(), false, from.c_str()));
  }
  std::this_thread::sleep_for(100ms);
  served(fresh, "fresh after a pause");
  EXPECT_LE(server_.ConnectionBytesInUse(), 4000u);
}

// A connection is charged little until its client speaks, and a client that has sent nothing
// loses the grace sooner than one that has: bare connects cannot fill the budget with connections
// that are safe for the whole grace, and a client that has begun its request keeps its place.
TEST_F(LimitsTest, SilentConnectionsAreChargedLittleAndLoseTheGraceSooner) {
  ServeOptions options = Short();
  options.request_timeout = 30s;
  options.idle_timeout = 30s;
  options.silent_connection_bytes = 500;
  options.plain_connection_bytes = 1000;
  options.connection_budget = 2000;
  options.eviction_grace = 30s;
  options.silent_grace = 1s;
  Start(options);
  const std::uint64_t budget = Refusals(RefusalReason::kBudget);
  Client spoke(Port(), false, "127.0.0.2");
  ASSERT_TRUE(spoke.Send("GET / HTTP/1.1\r\n"));
  auto silent = std::make_unique<Client>(Port(), false, "127.0.0.3");
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionBytesInUse() == 1500; }));

  // Past the silent grace, a newcomer's request takes the silent one's place.
  std::this_thread::sleep_for(1200ms);
  auto newcomer = std::make_unique<Client>(Port(), false, "127.0.0.4");
  ASSERT_TRUE(newcomer->Send(Get("/")));
  std::optional<Reply> reply = newcomer->Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "ok");
  EXPECT_TRUE(silent->ServerClosed());
  silent.reset();
  newcomer.reset();
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionBytesInUse() == 1000; }));

  // Within it, a silent one stays and the newcomer that has no room is closed unanswered.
  Client young(Port(), false, "127.0.0.3");
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionBytesInUse() == 1500; }));
  {
    Client refused(Port(), false, "127.0.0.5");
    ASSERT_TRUE(refused.Send(Get("/")));
    EXPECT_FALSE(refused.Read());
  }
  EXPECT_EQ(Refusals(RefusalReason::kBudget), budget + 1);
  // The refused one's charge goes back just after its socket closes.
  EXPECT_TRUE(Eventually([&] { return server_.ConnectionBytesInUse() == 1500; }));

  // The one that spoke long ago is still safe, and served.
  ASSERT_TRUE(spoke.Send("Host: t\r\n\r\n"));
  reply = spoke.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "ok");
}

// A connection whose client never reads its answer is as closable as an idle one: with the
// budget full of them, a newcomer gets in at their expense long before the write deadline.
TEST_F(LimitsTest, ConnectionsThatReadNoAnswerAreShedForNewcomers) {
  ServeOptions options = Short();
  options.write_timeout = 30s;
  options.silent_connection_bytes = 1000;
  options.plain_connection_bytes = 1000;
  options.connection_budget = 2000;
  options.eviction_grace = 100ms;
  const std::string big(std::size_t{8} << 20, 'x');
  Start(options, [&](const Request& r) { return Text(r.path == "/big" ? big : "ok"); });
  Client stalled1(Port(), false, "127.0.0.2", 4096), stalled2(Port(), false, "127.0.0.3", 4096);
  ASSERT_TRUE(stalled1.Send(Get("/big")));
  ASSERT_TRUE(stalled2.Send(Get("/big")));
  std::this_thread::sleep_for(300ms);
  const auto from = std::chrono::steady_clock::now();
  Client scraper(Port());
  ASSERT_TRUE(scraper.Send(Get("/")));
  std::optional<Reply> reply = scraper.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
}

// A client that stops reading its answer loses the connection once a write has made no
// progress for write_timeout; one that reads slowly but steadily gets all of it.
TEST_F(LimitsTest, AnAnswerThatStopsMovingEndsItsConnection) {
  ServeOptions options = Short();
  options.write_timeout = 300ms;
  const std::string big(std::size_t{8} << 20, 'x');
  Start(options, [&](const Request&) { return Text(big); });
  const std::uint64_t before = Refusals(RefusalReason::kDeadline);

  Client stalled(Port(), false, nullptr, 4096);
  ASSERT_TRUE(stalled.Send(Get("/")));
  // Pipelined requests behind it are not read while its answer is unsent.
  ASSERT_TRUE(stalled.Send(Get("/") + Get("/")));
  ASSERT_TRUE(Eventually([&] { return Refusals(RefusalReason::kDeadline) > before; }, 5s));
  std::string got = stalled.ReadRaw(big.size() * 3);
  EXPECT_LT(got.size(), big.size());

  Client slow(Port(), false, nullptr, 65536);
  ASSERT_TRUE(slow.Send(Get("/")));
  std::size_t total = 0;
  const std::size_t want = big.size();
  // 8 MiB at about 2 MiB a step, each step within the timeout.
  std::string head = slow.ReadRaw(1);
  total += head.size();
  while (total < want) {
    std::this_thread::sleep_for(100ms);
    const std::string part = slow.ReadRaw(std::size_t{2} << 20);
    if (part.empty()) break;
    total += part.size();
  }
  EXPECT_GE(total, want);
}

}  // namespace
}  // namespace tallisk::http
