#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics/body_encoder.h"
#include "metrics/negotiation.h"
#include "metrics/registry.h"

namespace tallisk::metrics::exposition {

// Runs scrapes off the threads that serve connections and lets concurrent scrapes share the
// work. Scrapes that arrive while a gathering runs wait for the next one, which starts after
// they arrived, so each still reflects the collectors at or after its arrival; that gathering
// serves all of them, and each encoding they asked for is made once. A scrape whose client has
// gone by then is dropped unserved. So a crowd of scrapers costs one gathering at a time and the
// bodies of one gathering, however many clients wait.
//
// A scrape that finds the batcher idle (nothing gathering, nobody waiting) is served on the
// calling thread, without the two hops to the worker and back, as long as the last gathering
// took less than `inline_limit`: with the caches unchanged a gathering reuses nearly everything
// and costs less than those hops. The first gathering, and every one after a gathering that took
// longer, runs on the worker, so a serving thread is held by a long gathering only when the
// caches changed since a quick one, and for that one gathering.
//
// Concurrency: Submit may be called from any thread. `waiting_`, `busy_`, `quick_` and
// `stopping_` are guarded by `mutex_`. Whoever sets `busy_` (the worker, or a Submit that found
// the batcher idle) runs the one gathering of the moment outside the lock; scrapes arriving
// meanwhile wait in `waiting_` for the worker, which takes the whole list at once once `busy_` is
// clear and then works on it alone. Bodies are immutable once made and shared by every scrape of
// a gathering. The destructor stops and joins the worker; tickets not yet served are dropped
// unanswered.
class ScrapeBatcher {
 public:
  struct Variant {
    Format format = Format::kText;
    bool gzip = false;
    bool operator==(const Variant&) const = default;
  };

  struct Outcome {
    int status = 200;  // 200, or 500 with the gathering error as body
    Variant variant;   // as made: gzip is off when no compressor could be had
    std::shared_ptr<const EncodedBody> body;
  };

  struct Ticket {
    Variant variant;
    std::function<bool()> gone;  // whether the client has left; may be empty
    std::move_only_function<void(Outcome)> done;
  };

  static constexpr std::chrono::microseconds kInlineLimit{2000};

  explicit ScrapeBatcher(const Registry& registry,
                         std::chrono::nanoseconds inline_limit = kInlineLimit);
  ~ScrapeBatcher();
  ScrapeBatcher(const ScrapeBatcher&) = delete;
  ScrapeBatcher& operator=(const ScrapeBatcher&) = delete;

  void Submit(Ticket ticket);

 private:
  void Work();
  // Serves `batch`; whether its gathering was quick enough to serve the next scrape inline, or
  // nullopt when every client had left and nothing was gathered.
  std::optional<bool> Serve(std::vector<Ticket>& batch);

  const Registry& registry_;
  const std::chrono::nanoseconds inline_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Ticket> waiting_;  // guarded by mutex_
  bool busy_ = false;            // guarded by mutex_: a gathering runs
  bool quick_ = false;           // guarded by mutex_: the last gathering took under the limit
  bool stopping_ = false;        // guarded by mutex_
  std::thread worker_;
};

}  // namespace tallisk::metrics::exposition
