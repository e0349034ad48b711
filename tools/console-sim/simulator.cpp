#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "churn.h"
#include "console.h"
#include "console_sim.h"
#include "edits.h"
#include "gzip.h"
#include "http/connection_stream.h"
#include "state.h"
#include "text.h"
#include "tls.h"
#include "util/environment.h"

namespace tallisk::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using tallisk::http::ConnectionStream;
using namespace std::chrono_literals;

// Makes an awaited operation yield a tuple that starts with its error code, so a dropped
// connection or a cancelled timer is a value to test and not an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// 1 << 20 is 1048576 bytes; a longer request body makes the read fail, and Serve then ends the
// connection without an answer.
constexpr std::size_t kBodyLimit = 1 << 20;
// Serve arms this once before a read, so it covers both the wait for a request and the reading of
// all of it.
constexpr auto kIdleTimeout = 120s;
constexpr auto kHandshakeTimeout = 10s;

RecordedRequest ToRecorded(const http::request<http::string_body>& request,
                           std::uint64_t connection) {
  RecordedRequest recorded{.connection = connection,
                           .method = std::string(request.method_string()),
                           .target = std::string(request.target()),
                           .headers = {},
                           .body = request.body()};
  for (const auto& field : request) {
    // name_string keeps the client's own spelling, which is why HeaderValue compares names without
    // regard to case.
    recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return recorded;
}

// Compresses only a body that is neither empty nor compressed already. A reply that comes in
// compressed leaves compressed whatever `gzip_allowed` says, so the code that sets `gzipped` must
// have looked at the client's Accept-Encoding.
http::response<http::string_body> ToResponse(Reply reply, bool gzip_allowed, unsigned version,
                                             bool keep_alive) {
  if (gzip_allowed && !reply.gzipped && !reply.body.empty()) {
    reply.body = Gzip(reply.body);
    reply.gzipped = true;
  }
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  response.set(http::field::server, "console-sim");
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  if (reply.gzipped) response.set(http::field::content_encoding, "gzip");
  // Comes after the defaults, and `set` replaces: a reply's own header wins over the ones set
  // above, and of two entries with one name the last stays.
  for (auto& [name, value] : reply.headers) response.set(name, value);
  response.body() = std::move(reply.body);
  response.keep_alive(keep_alive);
  // Derives Content-Length from the body, so it has to follow the move of the body into the
  // response.
  response.prepare_payload();
  return response;
}

asio::awaitable<void> Wait(asio::steady_timer::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(kNoThrow);
}

// Answers the requests of one connection in turn. `buffer` lives outside the loop because a read
// may also take in the start of a pipelined next request, which would be lost with it.
asio::awaitable<void> Serve(Simulator::State& state, ConnectionStream& stream,
                            std::uint64_t connection) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    stream.Lowest().expires_after(kIdleTimeout);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (read_error) co_return;  // closed, idle too long or not HTTP: nothing to answer
    // The deadline set before the read would still hold for the write, so an answer delayed beyond
    // it would be lost.
    stream.Lowest().expires_never();
    const auto& request = parser.get();
    const RecordedRequest recorded = ToRecorded(request, connection);

    Plan plan;
    if (state.options.control && recorded.target.starts_with("/_sim/")) {
      plan.reply = AnswerControl(*state.self, recorded);
    } else {
      plan = AnswerConsole(state, recorded);
    }
    // The delay precedes the action, so a hang or a close can be delayed as well.
    if (plan.delay > 0ms) co_await Wait(plan.delay);
    if (plan.action == Action::kHang) {
      // Keeps the socket open and silent until Stop destroys the io_context and this suspended
      // frame with it.
      co_await Wait(asio::steady_timer::duration::max());
      co_return;
    }
    if (plan.action == Action::kClose) co_return;  // the socket closes with this frame

    const bool gzip = AcceptsGzip(HeaderValue(recorded, "Accept-Encoding").value_or(std::string()));
    auto response =
        ToResponse(std::move(plan.reply), gzip, request.version(), request.keep_alive());
    auto [write_error, written] = co_await http::async_write(stream, response, kNoThrow);
    // The response took its keep-alive from the request, so an HTTP/1.0 client that did not ask
    // for it is closed after one answer.
    if (write_error || !response.keep_alive()) co_return;
  }
}

asio::awaitable<void> Session(Simulator::State& state, tcp::socket socket) {
  // Counted before the handshake, so ConnectionsAccepted includes clients whose TLS handshake
  // fails.
  const std::uint64_t connection = ++state.connections;
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // One stream type for plain and TLS, so the serving coroutine is compiled once.
  ConnectionStream stream(std::move(socket));
  if (state.ssl) {
    stream.StartTls(*state.ssl);
    // A client that connects and then sends nothing would otherwise hold the session for good.
    // Serve sets its own deadline before its first read.
    stream.Lowest().expires_after(kHandshakeTimeout);
    auto [error] = co_await stream.async_handshake(kNoThrow);
    if (error) co_return;
  }
  co_await Serve(state, stream, connection);
}

// An exception that leaves a coroutine is dropped here, so it ends that session or accept loop
// without reaching the pool's threads.
void Quietly(const std::exception_ptr&) {}

// Listen spawns this on the strand, but a new socket gets the pool's executor, so sessions run in
// parallel. Closing the acceptor ends the loop, and the next Listen starts another.
asio::awaitable<void> Accept(Simulator::State& state, tcp::acceptor& acceptor) {
  for (;;) {
    auto [error, socket] =
        co_await acceptor.async_accept(state.server->io.get_executor(), kNoThrow);
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      co_await Wait(50ms);  // out of descriptors, say: try again shortly
      continue;
    }
    asio::co_spawn(state.server->io, Session(state, std::move(socket)), Quietly);
  }
}

// Opens the listener on the state's port and starts accepting; on the server's strand.
Status Listen(Simulator::State& state) {
  Server& server = *state.server;
  // Replaces the acceptor that a refusing outage closed, so each call starts from an unopened one.
  tcp::acceptor& acceptor = server.acceptor.emplace(*server.strand);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), state.port);
  boost::system::error_code error;
  if (acceptor.open(endpoint.protocol(), error); !error) {
    // Lets the same port be bound again right after an outage, while old connections may still
    // linger in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return Fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", state.port, error.message()));
  }
  // With port 0 the system picks a free one. Storing it gives BaseUrl a real address and makes a
  // Listen after an outage take the same port again.
  if (state.port == 0) state.port = acceptor.local_endpoint().port();
  asio::co_spawn(*server.strand, Accept(state, acceptor), Quietly);
  return {};
}

// Creates an empty file under a unique name, which the caller has to remove. mkstemp overwrites
// the six X in place, hence the mutable string.
Result<std::string> TemporaryCaFile() {
  const char* dir = util::NonEmptyEnv("TMPDIR");
  std::string path = fmt::format("{}/console-sim-ca-XXXXXX", dir != nullptr ? dir : "/tmp");
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return Fail(fmt::format("cannot create a file for the CA certificate in {}", path));
  ::close(fd);
  return path;
}

}  // namespace

std::string FixtureFile(Resource resource) {
  return fmt::format("{}.json", InventoryName(resource));
}

// Checks nothing: a redirect without a location can be made here and is refused later by AddFault.
Fault MakeFault(std::string path, FaultKind kind, int times) {
  Fault fault;
  fault.path = std::move(path);
  fault.kind = kind;
  fault.times = times;
  return fault;
}

// The first match wins, so later values of a repeated header are not seen. nullopt means the
// header is absent; a header without a value gives an empty string.
std::optional<std::string> HeaderValue(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

// Checks options, fills the inventory, sets up TLS and listens, and only then starts the
// background threads. Until the Simulator exists, a failure has to undo by hand what it left
// outside the state; after that Stop does it.
Result<std::unique_ptr<Simulator>> Simulator::Start(Options options) {
  if (options.password.empty()) return Fail("console-sim: the account's password must be set");
  if (options.threads < 1) return Fail("console-sim: at least one server thread is needed");
  auto state = std::make_unique<State>();
  if (options.fixtures_dir.empty()) {
    state->inventory = Generate(options.inventory);
  } else {
    auto loaded = LoadFixtures(options.fixtures_dir);
    if (!loaded) return std::unexpected(loaded.error());
    state->inventory = std::move(*loaded);
  }
  state->data_sets = GenerateDataSets(state->inventory, options.data_sets, options.inventory.seed);
  state->port = options.port;
  if (options.tls) {
    state->ca_file = options.ca_file;
    if (state->ca_file.empty()) {
      auto path = TemporaryCaFile();
      if (!path) return std::unexpected(path.error());
      state->ca_file = *path;
      // Marks the file as the simulator's own; a path given by the caller is never removed.
      state->remove_ca_file = true;
    }
    auto& context = state->ssl.emplace(asio::ssl::context::tls_server);
    // Leaves TLS 1.2 and newer.
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1);
    if (auto made = SetUpTls(context, state->ca_file); !made) {
      if (state->remove_ca_file) std::remove(state->ca_file.c_str());
      return std::unexpected(made.error());
    }
  }
  state->churn_rng = Source(options.churn.seed);
  // The XOR gives edits another sequence than churn even when both options carry the same seed.
  state->edit_rng = Source(options.edits.seed ^ 0x5bd1e995ULL);
  // Its own sequence, so that injected pages do not shift the churn steps of a seed.
  state->page_rng = Source(options.churn.seed ^ 0x9e3779b97f4a7c15ULL);
  // `options` is moved from here on; read state->options instead.
  state->options = std::move(options);

  state->server = std::make_unique<Server>();
  state->server->work.emplace(state->server->io.get_executor());
  state->server->strand.emplace(asio::make_strand(state->server->io));
  std::promise<Status> listening;
  // Only queued: no thread runs the io_context before the pool starts below, so `self` is set by
  // the time Listen runs. `listening` is captured by reference, so Start must not return before
  // the get below.
  asio::post(*state->server->strand,
             [&listening, raw = state.get()] { listening.set_value(Listen(*raw)); });
  std::unique_ptr<Simulator> simulator(new Simulator(std::move(state)));
  simulator->state_->self = simulator.get();
  Server& server = *simulator->state_->server;
  for (int i = 0; i < simulator->state_->options.threads; ++i) {
    server.threads.emplace_back([&server] { server.io.run(); });
  }
  // A taken port shows up here, with the pool already running, so the threads must be joined
  // before the error goes back.
  if (auto listened = listening.get_future().get(); !listened) {
    simulator->Stop();
    return std::unexpected(listened.error());
  }
  State& started = *simulator->state_;
  started.warm_up = std::thread([&started] { WarmUp(started); });
  if (started.options.churn.period > 0ms) {
    started.churner = std::thread([&started, raw = simulator.get()] {
      std::unique_lock lock(started.churn_mutex);
      for (;;) {
        // Reckoned anew after each step, so a slow step delays the next one instead of causing a
        // burst to catch up.
        const auto due = std::chrono::steady_clock::now() + started.options.churn.period;
        // Returns true once Stop has set `stopping` and false when the period is over. Churn then
        // takes `mutex` while churn_mutex is held, so code holding `mutex` must not take
        // churn_mutex.
        if (started.churn_wake.wait_until(lock, due, [&] { return started.stopping.load(); }))
          return;
        raw->Churn();
      }
    });
  }
  if (started.options.edits.period > 0ms) {
    started.editor = std::thread([&started] { RunEdits(started); });
  }
  return simulator;
}

Simulator::Simulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

Simulator::~Simulator() { Stop(); }

// The first caller does the work; later ones return at once, even while the first is still
// joining. It must not run on a thread it joins. The inventory stays readable afterwards.
void Simulator::Stop() {
  {
    std::lock_guard lock(state_->lifecycle_mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  state_->stopping = true;
  { std::lock_guard wake(state_->churn_mutex); }  // the churner is waiting or sees `stopping`
  // Without the lock above, a notify between the churner's check and its sleep would be lost, and
  // the join would wait out the rest of the period.
  state_->churn_wake.notify_all();
  if (state_->churner.joinable()) state_->churner.join();
  if (state_->editor.joinable()) state_->editor.join();
  if (state_->warm_up.joinable()) state_->warm_up.join();
  Server& server = *state_->server;
  // Makes run return with handlers still pending, so hung or delayed sessions do not hold up the
  // join.
  server.io.stop();
  for (auto& thread : server.threads) thread.join();
  // The acceptor and the strand go before the io_context, which then drops the sessions.
  server.acceptor.reset();
  server.strand.reset();
  server.work.reset();
  state_->server.reset();
  // Sessions got this context by reference, so it must outlast the io_context that drops them.
  state_->ssl.reset();
  if (state_->remove_ca_file) std::remove(state_->ca_file.c_str());
}

std::uint16_t Simulator::Port() const { return state_->port; }

std::string Simulator::BaseUrl() const {
  return fmt::format("{}://127.0.0.1:{}/", state_->options.tls ? "https" : "http", state_->port);
}

std::string Simulator::LocalhostUrl() const {
  return fmt::format("{}://localhost:{}/", state_->options.tls ? "https" : "http", state_->port);
}

std::string Simulator::CaFile() const { return state_->ca_file; }

Status Simulator::AddFault(Fault fault) {
  if (fault.times == 0 || fault.times < Fault::kForever) {
    return Fail("a fault applies once or more, or kForever");
  }
  if (fault.kind == FaultKind::kRedirect && fault.location.empty()) {
    return Fail("a redirect needs a location");
  }
  if (fault.kind == FaultKind::kStatus && (fault.status < 100 || fault.status > 999)) {
    return Fail("a status answer needs a status code");
  }
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
  return {};
}

void Simulator::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

// Sets the flag at once, then opens or closes the listener on the strand. lifecycle_mutex is held
// until the handler is posted, so Stop cannot destroy the server in between. After Stop only the
// flag changes.
void Simulator::SetOutage(Outage outage) {
  state_->outage = outage;
  std::unique_lock lock(state_->lifecycle_mutex);
  if (state_->stopped) return;
  Server& server = *state_->server;
  // Shared with the handler: if Stop drops the handler unrun, the waiter is released all the same.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(*server.strand, [this, outage, &server, done] {
    if (outage == Outage::kRefuse) {
      // Ends the accept loop with operation_aborted; sessions already open keep their sockets.
      if (server.acceptor) server.acceptor->close();
    } else if (!server.acceptor || !server.acceptor->is_open()) {
      (void)Listen(*state_);  // the port was ours a moment ago; if it is taken, stay closed
    }
    done->set_value();
  });
  // Asked while the lock still holds off Stop, since `server` may be gone after the unlock.
  const bool on_server_thread = server.io.get_executor().running_in_this_thread();
  lock.unlock();
  // A control request runs on a server thread and must not wait for the strand.
  if (!on_server_thread) finished.wait();
}

std::vector<RecordedRequest> Simulator::Requests() const {
  std::lock_guard lock(state_->mutex);
  return {state_->requests.begin(), state_->requests.end()};
}

void Simulator::ClearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

std::size_t Simulator::ConnectionsAccepted() const { return state_->connections.load(); }

// The refresh token goes too, so a client must log in with the password again.
void Simulator::RevokeTokens() {
  std::lock_guard lock(state_->mutex);
  state_->access_tokens.clear();
  state_->refresh_token.clear();
}

ExpectedCounts Simulator::Expected() const {
  std::lock_guard lock(state_->mutex);
  return Expect(state_->inventory);
}

// One lock covers all members, so generation and expectation describe the same inventory; separate
// calls could straddle a churn step.
Snapshot Simulator::Current() const {
  std::lock_guard lock(state_->mutex);
  return Snapshot{.generation = state_->generation,
                  .expected = Expect(state_->inventory),
                  .failing_pages = state_->failing_pages,
                  .error_pages = state_->error_pages};
}

// The second member is the log's length, to be passed as `from` next time: with 5 entries, from 3
// gives entries 3 and 4 and the number 5. A `from` beyond the end is clamped and gives an empty
// list.
std::pair<std::vector<JobEdit>, std::size_t> Simulator::EditsSince(std::size_t from) const {
  std::lock_guard lock(state_->mutex);
  const std::vector<JobEdit>& log = state_->edits;
  from = std::min(from, log.size());
  return {std::vector<JobEdit>(log.begin() + static_cast<std::ptrdiff_t>(from), log.end()),
          log.size()};
}

std::vector<JobEdit> Simulator::CountedVBRJobs() const {
  std::lock_guard lock(state_->mutex);
  return sim::CountedVBRJobs(state_->inventory, SinceStart(*state_));
}

// Changes inventory and data sets under one lock, so no page shows half a step. Both draw from
// churn_rng, so their order is part of what a seed replays.
std::uint64_t Simulator::Churn() {
  std::lock_guard lock(state_->mutex);
  ChurnStep(state_->inventory, state_->churn_rng, state_->options.churn);
  ChurnDataSets(state_->data_sets, state_->churn_rng);
  return ++state_->generation;
}

std::size_t Simulator::Count(Resource resource) const {
  std::lock_guard lock(state_->mutex);
  return List(state_->inventory, resource).size();
}

std::vector<std::string> Simulator::Uids(Resource resource) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> uids;
  for (const Record& record : List(state_->inventory, resource)) uids.push_back(record.uid);
  return uids;
}

std::string Simulator::Page(Resource resource, std::int64_t offset, std::int64_t limit) const {
  std::lock_guard lock(state_->mutex);
  return PageBody(state_->inventory, resource, offset, limit);
}

// Parses before locking, so malformed JSON changes nothing and holds up no session.
Status Simulator::ReplaceRecords(Resource resource, std::string_view json_array) {
  auto records = ParseRecords(resource, json_array);
  if (!records) return std::unexpected(records.error());
  std::lock_guard lock(state_->mutex);
  List(state_->inventory, resource) = std::move(*records);
  ++state_->generation;
  return {};
}

// The generation moves only when the edit succeeded, so a refused uid leaves it as it was.
Status Simulator::Rename(std::string_view uid, std::string_view name) {
  std::lock_guard lock(state_->mutex);
  Status edited = RenameOrganization(state_->inventory, uid, name);
  if (edited) ++state_->generation;
  return edited;
}

Status Simulator::SetEnabled(std::string_view uid, bool enabled) {
  std::lock_guard lock(state_->mutex);
  Status edited = SetJobEnabled(state_->inventory, uid, enabled);
  if (edited) ++state_->generation;
  return edited;
}

Status Simulator::SetJobStatus(std::string_view uid, std::string_view status) {
  std::lock_guard lock(state_->mutex);
  // The qualifier is needed: inside the class the plain name finds this method and not the free
  // function.
  Status edited = sim::SetJobStatus(state_->inventory, uid, status);
  if (edited) ++state_->generation;
  return edited;
}

}  // namespace tallisk::sim
