#pragma once

#include <filesystem>

namespace tallisk::app {

// Checks, before it is loaded, who may touch the environment file when it holds the console
// password (VEEAM_API_PASSWORD): readable by group or others, a warning; writable by them, a
// fatal error, since whoever may change the file may point the console address elsewhere and
// collect the password. A missing or unreadable file is left to the loader.
void CheckEnvFileSecrecy(const std::filesystem::path& file = ".env");

}  // namespace tallisk::app
