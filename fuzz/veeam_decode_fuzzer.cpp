// Feeds every body to the four page decoders and the token decoder. Beyond memory safety it
// checks what callers rely on: every decoded text is valid UTF-8, and decoding is repeatable
// (the per-thread parser state must not leak from one body into the next), and a body parsed in
// place, with stale bytes in its spare capacity, decodes exactly as a copied one.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "veeam/decode.h"

namespace {

using namespace tallisk::veeam;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckText(std::string_view text) { Check(simdjson::validate_utf8(text.data(), text.size())); }
void CheckText(const RawJSON& raw) { CheckText(raw.Text); }

// A received body: the text in a std::string with the padding spare, filled with bytes that would
// change the outcome if the parser took them for part of the body.
std::string InPlace(std::string_view body) {
  std::string held;
  held.reserve(body.size() + kBodyPadding);
  held.assign(body);
  held.append(kBodyPadding, '"');
  held.resize(body.size());
  return held;
}

template <class R, class Decode, class Texts>
void Run(std::string_view body, Decode decode, Texts texts) {
  const tallisk::Result<R> first = decode(body);
  const tallisk::Result<R> second = decode(body);
  const tallisk::Result<R> third = decode(InPlace(body));
  Check(first.has_value() == second.has_value() && first.has_value() == third.has_value());
  if (!first) {
    Check(!first.error().message.empty() && first.error().message == second.error().message &&
          first.error().message == third.error().message);
    return;
  }
  Check(*first == *second && *first == *third);
  texts(*first);
}

// The decoders as values: each name also stands for the in-place overload.
constexpr auto kDecodeVBRJobs = [](const auto& b) { return DecodeVBRJobs(b); };
constexpr auto kDecodeVBOJobs = [](const auto& b) { return DecodeVBOJobs(b); };
constexpr auto kDecodeVBROrganizations = [](const auto& b) { return DecodeVBROrganizations(b); };
constexpr auto kDecodeVBOOrganizations = [](const auto& b) { return DecodeVBOOrganizations(b); };
constexpr auto kDecodeLoginResult = [](std::string_view b) { return DecodeLoginResult(b); };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Run<VBRJobs>(body, kDecodeVBRJobs, [](const VBRJobs& page) {
    for (const VBRJob& j : page.Data) {
      for (const auto* text :
           {&j.InstanceUID, &j.Name, &j.BackupServerUID, &j.LocationUID, &j.SiteUID,
            &j.OrganizationUID, &j.Status, &j.Type, &j.Bottleneck, &j.ScheduleType, &j.TargetType,
            &j.Destination, &j.RetentionLimitType}) {
        CheckText(*text);
      }
      CheckText(j.LastEndTime);
      CheckText(j.FailureMessage);
    }
  });
  Run<VBOJobs>(body, kDecodeVBOJobs, [](const VBOJobs& page) {
    for (const VBOJob& j : page.Data) {
      for (const auto* text :
           {&j.InstanceUID, &j.Name, &j.JobType, &j.RepositoryUID, &j.RepositoryName,
            &j.Vb365OrganizationUID, &j.VspcOrganizationUID, &j.VspcOrganizationName,
            &j.Vb365ServerUID, &j.Vb365ServerName, &j.LastStatus, &j.LastStatusDetails}) {
        CheckText(*text);
      }
    }
  });
  Run<VBROrganizations>(body, kDecodeVBROrganizations, [](const VBROrganizations& page) {
    for (const VBROrganization& o : page.Data) {
      CheckText(o.InstanceUID);
      CheckText(o.Name);
      CheckText(o.Status);
      for (const RawJSON& p : o.Permissions) CheckText(p);
      CheckText(o.Embedded.Organization);
    }
  });
  Run<VBOOrganizations>(body, kDecodeVBOOrganizations, [](const VBOOrganizations& page) {
    for (const VBOOrganization& o : page.Data) {
      CheckText(o.InstanceUID);
      CheckText(o.Name);
      for (const std::string& s : o.ProtectedServices) CheckText(s);
      CheckText(o.Embedded.OrganizationDetails);
    }
  });
  Run<loginResult>(body, kDecodeLoginResult, [](const loginResult& r) {
    CheckText(r.AccessToken);
    CheckText(r.TokenType);
    CheckText(r.RefreshToken);
    CheckText(r.MfaToken);
  });
  return 0;
}
