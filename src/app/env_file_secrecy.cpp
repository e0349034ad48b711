/*
 * Looks for a password entry in an environment file that others can get at, and logs what it
 * finds. The exposure is checked first, so a private file is never opened here; an exposed one is
 * read whole, scanned by SetsPassword and its text wiped before anything is logged. A failure to
 * inspect or open the file ends the check silently.
 */
#include "app/env_file_secrecy.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "log/logger.h"
#include "util/file_exposure.h"

namespace tallisk::app {
namespace {

// Whether a line of the file sets VEEAM_API_PASSWORD ("export" and the loader's separators
// allowed).
bool SetsPassword(std::string_view text) {
  constexpr std::string_view kName = "VEEAM_API_PASSWORD";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Advanced before the line is examined, so the continue below moves on to the next line.
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("export ")) line.remove_prefix(7);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.starts_with(kName)) continue;
    line.remove_prefix(kName.size());
    // The name must end here, so VEEAM_API_PASSWORD_OLD=x does not count, while the bare name
    // alone on a line does.
    if (line.empty() || line.front() == '=' || line.front() == ':' || line.front() == ' ' ||
        line.front() == '\t') {
      return true;
    }
  }
  return false;
}

}  // namespace

void CheckEnvFileSecrecy(const std::filesystem::path& file) {
  Result<util::Exposure> exposure = util::ExposureOf(file);
  if (!exposure || *exposure == util::Exposure::kPrivate) return;
  // Anything but a regular file (a directory) is the loader's to report.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buffer, sizeof buffer);
  const bool password = SetsPassword(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!password) return;
  if (*exposure == util::Exposure::kWritable) {
    log::Fatal(
        "The %s file holds VEEAM_API_PASSWORD and is writable by group or others: make it "
        "mode 0600",
        file.string());
    // Keeps the milder warning from following, should the fatal call return.
    return;
  }
  log::Warn(
      "The %s file holds VEEAM_API_PASSWORD and is readable by group or others: make it "
      "mode 0600",
      file.string());
}

}  // namespace tallisk::app
