#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/body_encoder.h"
#include "metrics/negotiation.h"
#include "metrics/registry.h"

namespace tallisk::metrics {

// Runs scrapes off the threads that serve connections and lets concurrent scrapes share the
// work. Scrapes that arrive while a gathering runs wait for the next one, which starts after
// they arrived, so each still reflects the collectors at or after its arrival; that gathering
// serves all of them, and each encoding they asked for is made once. A scrape whose client has
// gone by then is dropped unserved. So a crowd of scrapers costs one gathering at a time and the
// bodies of one gathering, however many clients wait.
//
// Concurrency: Submit may be called from any thread. `waiting_` and `stopping_` are guarded by
// `mutex_`; the worker thread takes the whole waiting list at once and then works on it alone,
// outside the lock. Bodies are immutable once made and shared by every scrape of a gathering.
// The destructor stops and joins the worker; tickets not yet served are dropped unanswered.
class ScrapeBatcher {
 public:
  struct Variant {
    Format format = Format::Text;
    bool gzip = false;
    bool operator==(const Variant&) const = default;
  };

  struct Outcome {
    int status = 200;  // 200, or 500 with the gathering error as body
    Variant variant;   // as made: gzip is off when no compressor could be had
    std::shared_ptr<const Body> body;
  };

  struct Ticket {
    Variant variant;
    std::function<bool()> gone;  // whether the client has left; may be empty
    std::move_only_function<void(Outcome)> done;
  };

  explicit ScrapeBatcher(const Registry& registry);
  ~ScrapeBatcher();
  ScrapeBatcher(const ScrapeBatcher&) = delete;
  ScrapeBatcher& operator=(const ScrapeBatcher&) = delete;

  void Submit(Ticket ticket);

 private:
  void Work();
  void Serve(std::vector<Ticket>& batch);

  const Registry& registry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Ticket> waiting_;  // guarded by mutex_
  bool stopping_ = false;        // guarded by mutex_
  std::thread worker_;
};

}  // namespace tallisk::metrics
