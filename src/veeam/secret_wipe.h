#pragma once

#include <string>
#include <string_view>

// Overwriting secrets once they are no longer needed, so that neither the heap nor the process's
// environment block (/proc/PID/environ shows the original one) keeps them for the life of the
// process.
namespace tallisk::veeam {

// Overwrites the text with zero bytes, then empties the string and gives its storage back.
void WipeText(std::string& text);

// Overwrites, in place, the value of every "name=value" entry of the process environment with
// zero bytes: the variable then reads as empty everywhere, the original environment block (shown
// by /proc/PID/environ) included, and a copy made by setenv too. The entries are not removed, so
// threads reading other variables at the same time are never disturbed.
void WipeEnvironmentValue(std::string_view name);

}  // namespace tallisk::veeam
