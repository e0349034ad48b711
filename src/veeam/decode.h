#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"
#include "veeam/records.h"

// Strict decoding of the console's answers. A page body is exactly one JSON value with white
// space around it: an object, or null for an empty page. Keys match exactly, else without
// regard to letter case; unknown keys are skipped at any depth, but the whole document must be
// valid JSON. Null or missing members stay empty; kinds are strict. Invalid UTF-8 and unpaired
// surrogate escapes in strings become U+FFFD. A failure yields no partial record; its message
// names the member and the fault but never quotes a value, so tokens cannot leak through it.
// Safe to call from several threads at once.
namespace tallisk::veeam {

// Spare capacity (beyond size()) that lets a body held in a std::string be parsed where it lies:
// the parser reads up to this many bytes past the end of the text, whatever they hold. Any other
// body is first copied once into a padded buffer.
inline constexpr std::size_t kBodyPadding = 64;

[[nodiscard]] Result<VBRJobs> DecodeVBRJobs(std::string_view body);
[[nodiscard]] Result<VBOJobs> DecodeVBOJobs(std::string_view body);
[[nodiscard]] Result<VBROrganizations> DecodeVBROrganizations(std::string_view body);
[[nodiscard]] Result<VBOOrganizations> DecodeVBOOrganizations(std::string_view body);

// The same for a body in a std::string, parsed in place when it has kBodyPadding spare. Templates
// only so that a text literal still picks the overloads above instead of being ambiguous.
template <std::same_as<std::string> S>
[[nodiscard]] Result<VBRJobs> DecodeVBRJobs(const S& body);
template <std::same_as<std::string> S>
[[nodiscard]] Result<VBOJobs> DecodeVBOJobs(const S& body);
template <std::same_as<std::string> S>
[[nodiscard]] Result<VBROrganizations> DecodeVBROrganizations(const S& body);
template <std::same_as<std::string> S>
[[nodiscard]] Result<VBOOrganizations> DecodeVBOOrganizations(const S& body);

// Decodes the first JSON value of the body and ignores whatever follows it.
[[nodiscard]] Result<loginResult> DecodeLoginResult(std::string_view body);

// Hands back the calling thread's parser buffers (up to about a megabyte each, kept between
// decodes so that a run's pages reuse them). A task that decodes one run every few minutes or
// hours calls it once the run is over rather than hold them in between.
void ReleaseDecodeBuffers();

}  // namespace tallisk::veeam
