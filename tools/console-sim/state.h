#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "console_sim.h"
#include "data_sets.h"
#include "inventory.h"
#include "random_source.h"
#include "reply.h"

namespace tallisk::sim {

// The sockets side: the accept loop runs on `strand`, which also serialises every use of the
// acceptor; sessions run on the pool's threads.
struct Server {
  boost::asio::io_context io;
  // Keeps the threads running while nothing is pending, as when the listener is closed.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::optional<boost::asio::strand<boost::asio::io_context::executor_type>> strand;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
};

// A compressed page, valid while the page's text still has this hash and size.
struct CachedPage {
  std::size_t hash = 0;
  std::size_t size = 0;
  std::shared_ptr<const std::string> gzipped;
};

struct Simulator::State {
  Options options;
  std::string ca_file;
  bool remove_ca_file = false;
  std::uint16_t port = 0;
  Simulator* self = nullptr;

  // Guards the console's data, from `inventory` to `error_pages`.
  mutable std::mutex mutex;
  Inventory inventory;
  DataSets data_sets;  // consistent with `inventory`, whose companies it reads
  std::vector<Fault> faults;
  std::deque<RecordedRequest> requests;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> access_tokens;
  std::string refresh_token;
  // One more after each churn step; the churn steps' and the injected pages' randomness.
  std::uint64_t generation = 0;
  Source churn_rng{1};
  Source page_rng{1};
  std::uint64_t failing_pages = 0;
  std::uint64_t error_pages = 0;
  std::uint64_t short_pages = 0;
  Source edit_rng{1};
  std::vector<JobEdit> edits;  // EditOptions' log
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Guards `pages`: gzip-compressed pages by (list, offset, limit).
  std::mutex page_mutex;
  std::map<std::tuple<Resource, std::int64_t, std::int64_t>, CachedPage> pages;

  // Compresses the pages of 100 records ahead of the first listing; stopped by Stop.
  std::thread warm_up;
  std::atomic<bool> stopping{false};

  // Takes a churn step every options.churn.period until Stop, which sets `stopping` and wakes it
  // through `churn_wake` (whose mutex guards nothing but the wait).
  std::thread churner;
  std::thread editor;  // the same for EditOptions, woken the same way
  std::mutex churn_mutex;
  std::condition_variable churn_wake;

  std::atomic<Outage> outage{Outage::kNone};
  std::atomic<std::uint64_t> connections{0};

  // Guards the lifecycle: `server`, `ssl` and `stopped`.
  std::mutex lifecycle_mutex;
  std::optional<boost::asio::ssl::context> ssl;
  std::unique_ptr<Server> server;
  bool stopped = false;
};

enum class Action { kRespond, kHang, kClose };

struct Plan {
  Action action = Action::kRespond;
  std::chrono::milliseconds delay{0};
  Reply reply;
};

}  // namespace tallisk::sim
