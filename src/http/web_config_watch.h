#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "http/web_config.h"
#include "util/error.h"

namespace tallisk::http {

// How often the files are looked at: a change is read one to two periods after it was made.
inline constexpr std::chrono::seconds kWebConfigPollPeriod{1};

// What tells one version of a file from the next without reading it.
struct FileStamp {
  int error = 0;  // errno of a failed stat; the other members are then 0
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
using StampedFiles = std::vector<std::pair<std::filesystem::path, FileStamp>>;
using StatFile = std::function<FileStamp(const std::filesystem::path&)>;
FileStamp StatFileReal(const std::filesystem::path& file);

// One version of the web configuration as it serves: the parsed file and, when it asks for TLS,
// the context built from it (the files it names read at that moment).
struct ActiveWebConfig {
  std::shared_ptr<const WebConfig> config;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  // The files as they were just before they were read (the configuration file first); empty
  // when not known. A watch starts from these, so a change made after the read is not missed.
  StampedFiles stamps;
};

// Reads the file and builds its TLS context, stamping the files by `stat` first. Errors name the
// file: "web config <file>: ...".
Result<ActiveWebConfig> LoadActiveWebConfig(const std::filesystem::path& file,
                                            const StatFile& stat = StatFileReal);

// Keeps the configuration in force and reloads it when the file, or a file it names (certificate,
// key, client CA), changed and then stayed unchanged for one poll period: a replaced certificate
// serves from the next connection on, without a restart. A new version that cannot be loaded is
// logged at error level once and the last good one keeps serving. TLS cannot be switched on or off
// by a reload, nor basic authentication off (users to none): that needs a restart, so a mistake in
// the file, or a file caught half written, never opens the endpoint.
//
// Synchronisation rule: `mutex_` guards `current_`, the pointer to the version in force; Current
// copies it under the lock and the version itself is immutable, so request and accept threads
// read it without further locking. Poll runs on one thread at a time (the watch thread once Start
// was called, else the caller), which alone reads and writes `watched_` and `settling_`.
class WebConfigWatch {
 public:
  WebConfigWatch(std::filesystem::path file, ActiveWebConfig initial, StatFile stat = StatFileReal);
  ~WebConfigWatch();  // stops the watch thread
  WebConfigWatch(const WebConfigWatch&) = delete;
  WebConfigWatch& operator=(const WebConfigWatch&) = delete;

  std::shared_ptr<const ActiveWebConfig> Current() const;

  // Compares the files' stamps with those last seen; when one differs and stays so until the
  // next poll, loads the configuration again. Returns whether a new version came into force.
  bool Poll();

  // Polls every `period` on a thread of its own until the watch is destroyed.
  void Start(std::chrono::milliseconds period);

 private:
  using Stamped = StampedFiles;
  // The stamps of the configuration file and of the files `config` names.
  Stamped Stamps(const WebConfig* config) const;
  // The same files, stamped again.
  Stamped Restat(const Stamped& files) const;

  const std::filesystem::path file_;
  const StatFile stat_;
  mutable std::mutex mutex_;
  std::shared_ptr<const ActiveWebConfig> current_;
  Stamped watched_;   // as last read
  Stamped settling_;  // a change seen at the previous poll, read if it is still so

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by stop_mutex_
  std::thread thread_;
};

}  // namespace tallisk::http
