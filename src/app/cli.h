#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

// The only command-line arguments: --version and --help. Every setting comes from the
// environment; the help text is the table of those variables.
namespace tallisk::app {

// Handles argv (argv[0] included). Returns the exit status when the arguments ask the process to
// end (0 after --version or --help, 2 after a one-line usage on err for anything else), or
// nothing when there are no arguments and the service should start.
std::optional<int> HandleArguments(std::span<const char* const> argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace tallisk::app
