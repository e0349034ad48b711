#include "http/web_config_watch.h"

#include <sys/stat.h>

#include <cerrno>

#include "http/tls_context.h"
#include "log/logger.h"

namespace tallisk::http {

Result<ActiveWebConfig> LoadActiveWebConfig(const std::filesystem::path& file) {
  auto config = LoadWebConfig(file);
  if (!config) return std::unexpected(config.error());
  ActiveWebConfig active{std::make_shared<const WebConfig>(std::move(*config)), nullptr};
  if (active.config->tls) {
    auto tls = MakeTLSContext(*active.config->tls);
    if (!tls) return Fail("web config " + file.string() + ": " + tls.error().message);
    active.tls = std::move(*tls);
  }
  return active;
}

FileStamp StatFileReal(const std::filesystem::path& file) {
  struct stat st {};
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
  watched_ = Stamps(current_->config.get());
}

WebConfigWatch::~WebConfigWatch() {
  {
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

std::vector<std::pair<std::filesystem::path, FileStamp>> WebConfigWatch::Stamps(
    const WebConfig* config) const {
  std::vector<std::pair<std::filesystem::path, FileStamp>> stamps;
  stamps.emplace_back(file_, stat_(file_));
  if (config != nullptr) {
    for (const auto& named : config->Files()) stamps.emplace_back(named, stat_(named));
  }
  return stamps;
}

bool WebConfigWatch::Poll() {
  bool changed = false;
  for (const auto& [path, stamp] : watched_) {
    if (stat_(path) != stamp) {
      changed = true;
      break;
    }
  }
  if (!changed) return false;

  // Stamps taken before reading, so a change made while loading shows at the next poll.
  const auto before = Stamps(Current()->config.get());
  const auto seen = [&](const WebConfig* config) {
    auto stamps = Stamps(config);
    for (auto& [path, stamp] : stamps) {
      for (const auto& [p, earlier] : before) {
        if (p == path) stamp = earlier;
      }
    }
    return stamps;
  };
  auto loaded = LoadActiveWebConfig(file_);
  const bool hadTLS = Current()->tls != nullptr;
  if (loaded && (loaded->tls != nullptr) != hadTLS) {
    loaded = Fail("web config " + file_.string() + ": TLS cannot be " +
                  (hadTLS ? "switched off" : "switched on") + " without a restart");
  }
  if (!loaded) {
    log::Error("Web configuration not reloaded, the previous one stays in force: %s",
               loaded.error());
    // Watch what the broken version names, if it parses, so that fixing any of it counts.
    auto parsed = LoadWebConfig(file_);
    watched_ = seen(parsed ? &*parsed : Current()->config.get());
    return false;
  }
  auto fresh = std::make_shared<const ActiveWebConfig>(std::move(*loaded));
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
      lock.unlock();
      Poll();
      lock.lock();
    }
  });
}

}  // namespace tallisk::http
