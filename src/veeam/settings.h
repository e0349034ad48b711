#pragma once

#include <string>

// Package-wide settings of the console client. Written once by the configuration step before any
// task starts, read-only afterwards.
namespace tallisk::veeam {

// Base of every console request: the console address with a "/" ensured, then "api/v3/".
extern std::string URL;
extern std::string Username;
extern std::string Password;

}  // namespace tallisk::veeam
