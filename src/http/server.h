#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "http/message.h"
#include "util/error.h"

// The HTTP/1.0 and 1.1 server: persistent connections, pipelined requests answered in order,
// no time-outs of any kind. Connections are coroutines on a small thread pool, so a stalled
// client holds up nothing but its own connection. Request bodies are read and thrown away.
// The server's own failures (a failed accept, a broken connection) are handled in place and
// never logged.
namespace tallisk::http {

// The TCP port of a listen address ":port": a number up to 65535 or a service name the system
// knows ("http"); an empty port is 0, any free port.
Result<std::uint16_t> ListenPort(std::string_view address);

// One listening server. Start binds and serves on threads of its own; Stop (or the destructor)
// ends it, abandoning the connections and responses in progress.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on every local address (one dual-stack socket where the system has IPv6) and serves
  // `handler` on `threads` pool threads. Errors name the address: "listen tcp :80: bind: ...".
  Status Start(std::string_view address, Handler handler, unsigned threads);
  // The bound port, also when Start was given port 0.
  std::uint16_t Port() const;
  // Serves on the calling thread too, until Stop.
  void Run();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Listens on `address` and serves `handler` on the calling thread and hardware_concurrency - 1
// more; returns only when listening fails.
Status Serve(std::string_view address, Handler handler);

}  // namespace tallisk::http
