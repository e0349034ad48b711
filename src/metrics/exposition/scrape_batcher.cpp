#include "metrics/exposition/scrape_batcher.h"

#include <algorithm>
#include <optional>

#include "metrics/body_encoder.h"
#include "metrics/gzip.h"

namespace tallisk::metrics::exposition {
namespace {

bool Gone(const ScrapeBatcher::Ticket& t) { return t.gone && t.gone(); }

// The whole body of one variant; the variant as made (without gzip when no compressor was free).
std::pair<std::shared_ptr<const EncodedBody>, ScrapeBatcher::Variant> Encode(
    const std::shared_ptr<const Gathered>& gathered, ScrapeBatcher::Variant variant) {
  std::optional<GzipWriter> gzip;
  if (variant.gzip) {
    // What this writer compresses is mostly what is gathered afresh for every scrape (the process
    // and self-metrics), so at the fast level: at the default it took a third of a small scrape.
    // The reused families are compressed once, at their own level, and spliced in.
    if (Result<GzipWriter> writer = GzipWriter::Acquire(kFastLevel)) {
      gzip.emplace(std::move(*writer));
    } else {
      variant.gzip = false;  // uncompressed rather than not at all
    }
  }
  return {
      std::make_shared<const EncodedBody>(EncodeBody(gathered, variant.format, std::move(gzip))),
      variant};
}

}  // namespace

ScrapeBatcher::ScrapeBatcher(const Registry& registry, std::chrono::nanoseconds inline_limit)
    : registry_(registry), inline_limit_(inline_limit), worker_([this] { Work(); }) {}

ScrapeBatcher::~ScrapeBatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void ScrapeBatcher::Submit(Ticket ticket) {
  std::unique_lock lock(mutex_);
  if (busy_ || !quick_ || !waiting_.empty()) {
    waiting_.push_back(std::move(ticket));
    // A busy batcher is woken by whoever ends the gathering.
    const bool wake = !busy_;
    lock.unlock();
    if (wake) wake_.notify_one();
    return;
  }
  busy_ = true;
  lock.unlock();
  std::vector<Ticket> alone;
  alone.push_back(std::move(ticket));
  const std::optional<bool> quick = Serve(alone);
  lock.lock();
  busy_ = false;
  quick_ = quick.value_or(quick_);
  const bool wake = !waiting_.empty();
  lock.unlock();
  if (wake) wake_.notify_one();
}

void ScrapeBatcher::Work() {
  std::vector<Ticket> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (!busy_ && !waiting_.empty()); });
    if (stopping_) return;
    busy_ = true;
    batch.swap(waiting_);
    lock.unlock();
    const std::optional<bool> quick = Serve(batch);
    batch.clear();
    batch.shrink_to_fit();
    lock.lock();
    busy_ = false;
    quick_ = quick.value_or(quick_);
  }
}

std::optional<bool> ScrapeBatcher::Serve(std::vector<Ticket>& batch) {
  std::erase_if(batch, Gone);
  if (batch.empty()) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const auto quick = [&] { return std::chrono::steady_clock::now() - start < inline_limit_; };
  Result<Gathered> gathered = registry_.Gather();
  if (!gathered) {
    auto body = std::make_shared<const EncodedBody>(EncodedBody{
        {std::make_shared<const std::string>("An error has occurred while serving metrics:\n\n" +
                                             gathered.error().message + "\n")}});
    for (Ticket& t : batch) t.done(Outcome{500, t.variant, body});
    return quick();
  }
  auto shared = std::make_shared<const Gathered>(std::move(*gathered));
  // One encoding per variant asked for, each handed out as soon as it is made.
  while (!batch.empty()) {
    const Variant variant = batch.front().variant;
    auto group = std::stable_partition(batch.begin(), batch.end(),
                                       [&](const Ticket& t) { return t.variant != variant; });
    if (std::any_of(group, batch.end(), [](const Ticket& t) { return !Gone(t); })) {
      auto [body, made] = Encode(shared, variant);
      for (auto it = group; it != batch.end(); ++it) it->done(Outcome{200, made, body});
    }
    batch.erase(group, batch.end());
  }
  return quick();
}

}  // namespace tallisk::metrics::exposition
