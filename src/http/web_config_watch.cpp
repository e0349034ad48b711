/*
 * Loads a web configuration together with stat stamps of its files, and swaps in a new version
 * once those stamps have changed and settled. Poll compares fresh stamps with `watched_`, parks a
 * difference in `settling_`, and loads only when the next poll sees the same difference. A loaded
 * version must also keep TLS as it was and not drop the last users before it replaces `current_`.
 * Readers hold a shared pointer, so a version they took outlives its replacement.
 */
#include "http/web_config_watch.h"

#include <sys/stat.h>

#include <cerrno>

#include "http/tls_context.h"
#include "log/logger.h"

namespace tallisk::http {

Result<ActiveWebConfig> LoadActiveWebConfig(const std::filesystem::path& file,
                                            const StatFile& stat) {
  StampedFiles stamps = {{file, stat(file)}};
  auto config = LoadWebConfig(file);
  if (!config) return std::unexpected(config.error());
  // The named files can be stamped only after parsing, but still before MakeTLSContext below, so a
  // certificate replaced during the load leaves an older stamp behind and shows up as a change.
  for (const auto& named : config->Files()) stamps.emplace_back(named, stat(named));
  ActiveWebConfig active{std::make_shared<const WebConfig>(std::move(*config)), nullptr,
                         std::move(stamps)};
  if (const std::optional<TLSServerConfig>& wanted = active.config->tls; wanted) {
    auto tls = MakeTLSContext(*wanted);
    if (!tls) return Fail("web config " + file.string() + ": " + tls.error().message);
    active.tls = std::move(*tls);
  }
  return active;
}

FileStamp StatFileReal(const std::filesystem::path& file) {
  struct stat st {};
  // A failed stat is a stamp like any other: a file that vanishes compares as changed, and one
  // that stays missing with the same errno compares as unchanged.
  if (::stat(file.c_str(), &st) != 0) return FileStamp{.error = errno};
  return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino),
                   .size = static_cast<std::uint64_t>(st.st_size),
                   .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                               st.st_mtim.tv_nsec};
}

WebConfigWatch::WebConfigWatch(std::filesystem::path file, ActiveWebConfig initial, StatFile stat)
    : file_(std::move(file)),
      stat_(std::move(stat)),
      current_(std::make_shared<const ActiveWebConfig>(std::move(initial))) {
  watched_ = current_->stamps.empty() ? Stamps(current_->config.get()) : current_->stamps;
}

WebConfigWatch::~WebConfigWatch() {
  {
    // Setting the flag under the mutex keeps the wakeup from falling between the thread's check of
    // `stopping_` and its wait.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const ActiveWebConfig> WebConfigWatch::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

WebConfigWatch::Stamped WebConfigWatch::Stamps(const WebConfig* config) const {
  Stamped stamps;
  stamps.emplace_back(file_, stat_(file_));
  if (config != nullptr) {
    for (const auto& named : config->Files()) stamps.emplace_back(named, stat_(named));
  }
  return stamps;
}

WebConfigWatch::Stamped WebConfigWatch::Restat(const Stamped& files) const {
  Stamped fresh = files;
  // Paths and their order stay as they are, so comparing the two vectors compares stamps only.
  for (auto& [path, stamp] : fresh) stamp = stat_(path);
  return fresh;
}

bool WebConfigWatch::Poll() {
  const Stamped now = Restat(watched_);
  if (now == watched_) {
    settling_.clear();
    return false;
  }
  // A file being written changes from one poll to the next: it is read once it stood still for
  // a whole period, so a half-written file (an empty one is valid and opens the endpoint) is
  // not taken for a new version.
  if (now != settling_) {
    // With A watched, polls seeing B, C, C store B, then store C, then load C.
    settling_ = now;
    return false;
  }
  settling_.clear();
  auto loaded = LoadActiveWebConfig(file_, stat_);
  if (Restat(now) != now) return false;  // changed while read: the next polls see it again

  // The stamps of what was read; files that only the new version names are stamped now.
  const auto seen = [&](const WebConfig* config) {
    // Stamps from before the load replace newer ones, so an edit made since then still differs at
    // the next poll.
    Stamped stamps = Stamps(config);
    for (auto& [path, stamp] : stamps) {
      for (const auto& [p, earlier] : now) {
        if (p == path) stamp = earlier;
      }
    }
    return stamps;
  };
  const bool had_tls = Current()->tls != nullptr;
  if (loaded && (loaded->tls != nullptr) != had_tls) {
    loaded = Fail("web config " + file_.string() + ": TLS cannot be " +
                  (had_tls ? "switched off" : "switched on") + " without a restart");
  }
  const bool had_users = !Current()->config->basic_auth_users.empty();
  if (loaded && had_users && loaded->config->basic_auth_users.empty()) {
    loaded = Fail("web config " + file_.string() +
                  ": basic authentication cannot be switched off (no basic_auth_users) without a "
                  "restart");
  }
  if (!loaded) {
    log::Error("Web configuration not reloaded, the previous one stays in force: %s",
               loaded.error());
    // Watch what the broken version names, if it parses, so that fixing any of it counts.
    auto parsed = LoadWebConfig(file_);
    // Moving on even after a failure keeps the same broken version from being loaded and logged
    // again.
    watched_ = seen(parsed ? &*parsed : Current()->config.get());
    return false;
  }
  auto fresh = std::make_shared<const ActiveWebConfig>(std::move(*loaded));
  // Must come before the move below, which empties `fresh`.
  watched_ = seen(fresh->config.get());
  {
    std::lock_guard lock(mutex_);
    current_ = std::move(fresh);
  }
  log::Info("Web configuration reloaded from %s", file_.string());
  return true;
}

void WebConfigWatch::Start(std::chrono::milliseconds period) {
  thread_ = std::thread([this, period] {
    std::unique_lock lock(stop_mutex_);
    while (!stop_cv_.wait_for(lock, period, [this] { return stopping_; })) {
      // Polling without the lock lets the destructor set `stopping_` meanwhile; its join then
      // waits for this poll to end.
      lock.unlock();
      Poll();
      lock.lock();
    }
  });
}

}  // namespace tallisk::http
