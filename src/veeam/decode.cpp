#include "veeam/decode.h"

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "util/ascii.h"
#include "veeam/rfc3339.h"
#include "veeam/utf8_repair.h"

// Strict decoding of the console's answers on simdjson On-Demand. On-Demand parses lazily: it
// reads only what is asked for, so on its own it would accept a page whose unnamed members hold
// broken JSON, could not decode "the first value of the body and nothing after it", and has no
// way to keep an "any" member as written. This file adds those three: every value the records do
// not name is walked and checked (Validate), the first value's length is found so the token
// answer can be decoded without what follows it, and "any" members keep their raw JSON text.
namespace tallisk::veeam {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// Bounds the recursion over values the records do not name, well below the parser's own limit.
constexpr int kMaxDepth = 256;
// Parser buffers grow to the largest body decoded on a thread; bigger ones are released after
// use so that one oversized answer does not stay resident.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

constexpr std::string_view kWhiteSpace = " \t\n\r";

struct Context {
  od::document* doc = nullptr;
  error_code code = simdjson::SUCCESS;  // the parser's verdict behind a failure, if any
  std::string message;
  std::string path;  // filled while unwinding, outermost member first
  int depth = 0;

  std::string Message() const {
    if (path.empty()) return message;
    return path.substr(path.front() == '.' ? 1 : 0) + ": " + message;
  }
};

bool Fail(Context& c, std::string message) {
  c.message = std::move(message);
  return false;
}

bool Fail(Context& c, error_code code) {
  c.code = code;
  return Fail(c, code == simdjson::EMPTY ? "unexpected end of JSON input"
                                         : std::string(simdjson::error_message(code)));
}

std::string_view KindName(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "boolean";
    case od::json_type::null:
      return "null";
  }
  return "unknown value";
}

// A getter's failure: a value of another kind is named, any other fault keeps the parser's code.
bool KindFail(Context& c, od::value& v, std::string_view expected, error_code e) {
  od::json_type type;
  if (e != simdjson::INCORRECT_TYPE || v.type().get(type) != simdjson::SUCCESS) return Fail(c, e);
  return Fail(c, "expected " + std::string(expected) + ", found " + std::string(KindName(type)));
}

std::string_view TrimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// The JSON number grammar, with no limit on magnitude or precision.
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > first;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether `key` differs from the ASCII `name` only in letter case. The Kelvin sign and the long
// s are the only non-ASCII letters whose case mapping reaches an ASCII letter.
bool EqualFold(std::string_view name, std::string_view key) {
  std::size_t j = 0;
  for (const char n : name) {
    const char lower = util::AsciiLower(n);
    if (j < key.size() && util::AsciiLower(key[j]) == lower) {
      ++j;
    } else if (lower == 'k' && key.substr(j, 3) == "\u212A") {
      j += 3;
    } else if (lower == 's' && key.substr(j, 2) == "\u017F") {
      j += 2;
    } else {
      return false;
    }
  }
  return j == key.size();
}

// Checks a value that no record member takes, consuming it whole: On-Demand would otherwise skip
// it by counting brackets without checking what lies between them.
bool Validate(Context& c, od::value& v) {
  od::json_type type;
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  switch (type) {
    case od::json_type::object: {
      if (++c.depth > kMaxDepth) return Fail(c, "values nested too deeply");
      od::object object;
      if (const error_code e = v.get_object().get(object)) return Fail(c, e);
      for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (const error_code e = std::move(entry).get(field)) return Fail(c, e);
        if (const error_code e = field.unescaped_key().get(key)) return Fail(c, e);
        if (!Validate(c, field.value())) return false;
      }
      --c.depth;
      return true;
    }
    case od::json_type::array: {
      if (++c.depth > kMaxDepth) return Fail(c, "values nested too deeply");
      od::array array;
      if (const error_code e = v.get_array().get(array)) return Fail(c, e);
      for (auto entry : array) {
        od::value element;
        // NOLINTNEXTLINE(performance-move-const-arg): simdjson's get() takes only an rvalue
        if (const error_code e = std::move(entry).get(element)) return Fail(c, e);
        if (!Validate(c, element)) return false;
      }
      --c.depth;
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      if (const error_code e = v.get_string().get(text)) return Fail(c, e);
      return true;
    }
    case od::json_type::number:
      return IsJsonNumber(TrimRight(v.raw_json_token())) || Fail(c, simdjson::NUMBER_ERROR);
    case od::json_type::boolean: {
      bool value;
      if (const error_code e = v.get_bool().get(value)) return Fail(c, e);
      return true;
    }
    case od::json_type::null: {
      bool is_null = false;
      const error_code e = v.is_null().get(is_null);
      return (e == simdjson::SUCCESS && is_null) || Fail(c, e ? e : simdjson::N_ATOM_ERROR);
    }
  }
  return Fail(c, simdjson::TAPE_ERROR);
}

template <class R>
struct Field {
  std::string_view key;
  bool (*decode)(Context&, od::value&, R&);
};

std::span<const Field<Meta>> FieldsOf(const Meta&);
std::span<const Field<PagingInfo>> FieldsOf(const PagingInfo&);
std::span<const Field<VBRJob>> FieldsOf(const VBRJob&);
std::span<const Field<VBOJob>> FieldsOf(const VBOJob&);
std::span<const Field<CompanyServices>> FieldsOf(const CompanyServices&);
std::span<const Field<VBROrganizationEmbedded>> FieldsOf(const VBROrganizationEmbedded&);
std::span<const Field<VBROrganization>> FieldsOf(const VBROrganization&);
std::span<const Field<VBOOrganizationEmbedded>> FieldsOf(const VBOOrganizationEmbedded&);
std::span<const Field<VBOOrganization>> FieldsOf(const VBOOrganization&);
std::span<const Field<loginResult>> FieldsOf(const loginResult&);
template <class E>
std::span<const Field<Page<E>>> FieldsOf(const Page<E>&);

bool Decode(Context& c, od::value& v, std::string& out) {
  std::string_view text;
  if (const error_code e = v.get_string().get(text)) return KindFail(c, v, "text", e);
  out.assign(text);
  return true;
}

bool Decode(Context& c, od::value& v, std::int64_t& out) {
  const error_code e = v.get_int64().get(out);
  if (e == simdjson::SUCCESS) return true;
  od::json_type type;
  if (v.type().get(type) != simdjson::SUCCESS || type != od::json_type::number) {
    return KindFail(c, v, "integer", e);
  }
  const std::string_view token = TrimRight(v.raw_json_token());
  if (!IsJsonNumber(token)) return Fail(c, simdjson::NUMBER_ERROR);
  if (token.find_first_of(".eE") != std::string_view::npos) {
    return Fail(c, "expected integer, found number with fraction or exponent");
  }
  return Fail(c, "integer beyond the signed 64-bit range");
}

bool Decode(Context& c, od::value& v, double& out) {
  const error_code e = v.get_double().get(out);
  if (e == simdjson::NUMBER_ERROR && IsJsonNumber(TrimRight(v.raw_json_token()))) {
    return Fail(c, "number beyond the range of a double");
  }
  return e == simdjson::SUCCESS || KindFail(c, v, "number", e);
}

bool Decode(Context& c, od::value& v, bool& out) {
  const error_code e = v.get_bool().get(out);
  return e == simdjson::SUCCESS || KindFail(c, v, "boolean", e);
}

bool Decode(Context& c, od::value& v, Time& out) {
  std::string_view text;
  if (const error_code e = v.get_string().get(text)) return KindFail(c, v, "RFC 3339 time", e);
  const std::optional<Time> time = ParseRFC3339(text);
  if (!time) return Fail(c, "text is not an RFC 3339 time");
  out = *time;
  return true;
}

bool Decode(Context& c, od::value& v, RawJSON& out) {
  const std::string_view token = v.raw_json_token();
  od::json_type type;
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  if (!Validate(c, v)) return false;
  if (type == od::json_type::object || type == od::json_type::array) {
    // Validating consumed the value; the parser now stands on the token after it.
    const char* end = nullptr;
    if (const error_code e = c.doc->current_location().get(end)) return Fail(c, e);
    out.Text.assign(TrimRight(std::string_view(token.data(), end - token.data())));
  } else {
    out.Text.assign(TrimRight(token));
  }
  return true;
}

template <class T>
bool DecodeMember(Context& c, od::value& v, T& out);

template <class T>
bool Decode(Context& c, od::value& v, std::vector<T>& out) {
  od::array array;
  if (const error_code e = v.get_array().get(array)) return KindFail(c, v, "list", e);
  out.clear();
  for (auto entry : array) {
    od::value element;
    // NOLINTNEXTLINE(performance-move-const-arg): simdjson's get() takes only an rvalue
    if (const error_code e = std::move(entry).get(element)) return Fail(c, e);
    if (!DecodeMember(c, element, out.emplace_back())) {
      c.path.insert(0, "[" + std::to_string(out.size() - 1) + "]");
      return false;
    }
  }
  return true;
}

// The member a key names: an exact match first, else one that differs only in letter case.
// Answers list their keys in the records' order, so the search starts after the last match.
template <class R>
const Field<R>* Find(std::span<const Field<R>> fields, std::string_view key, std::size_t& next) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t at = (next + i) % fields.size();
    if (fields[at].key == key) {
      next = at + 1;
      return &fields[at];
    }
  }
  for (const Field<R>& field : fields) {
    if (EqualFold(field.key, key)) return &field;
  }
  return nullptr;
}

template <class R>
bool DecodeFields(Context& c, od::object& object, R& out) {
  const std::span<const Field<R>> fields = FieldsOf(out);
  std::size_t next = 0;
  for (auto entry : object) {
    od::field field;
    std::string_view key;
    if (const error_code e = std::move(entry).get(field)) return Fail(c, e);
    if (const error_code e = field.unescaped_key().get(key)) return Fail(c, e);
    const Field<R>* member = Find(fields, key, next);
    if (member == nullptr) {
      if (!Validate(c, field.value())) return false;
    } else if (!member->decode(c, field.value(), out)) {
      c.path.insert(0, "." + std::string(member->key));
      return false;
    }
  }
  return true;
}

template <class R>
  requires requires(const R& r) { FieldsOf(r); }
bool Decode(Context& c, od::value& v, R& out) {
  od::object object;
  if (const error_code e = v.get_object().get(object)) return KindFail(c, v, "object", e);
  return DecodeFields(c, object, out);
}

// Null leaves the member at its empty value, whatever its kind.
template <class T>
bool DecodeMember(Context& c, od::value& v, T& out) {
  od::json_type type;
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  if (type != od::json_type::null) return Decode(c, v, out);
  bool is_null = false;
  const error_code e = v.is_null().get(is_null);
  if (e != simdjson::SUCCESS || !is_null) return Fail(c, e ? e : simdjson::N_ATOM_ERROR);
  out = T{};
  return true;
}

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
};

template <auto M>
bool DecodeInto(Context& c, od::value& v, typename MemberOf<M>::Record& record) {
  return DecodeMember(c, v, record.*M);
}

template <auto M>
constexpr Field<typename MemberOf<M>::Record> F(std::string_view key) {
  return {key, &DecodeInto<M>};
}

// clang-format off
constexpr std::array kPagingInfoFields{
    F<&PagingInfo::Total>("total"),
    F<&PagingInfo::Count>("count"),
    F<&PagingInfo::Offset>("offset"),
};

bool DecodePagingInfo(Context& c, od::value& v, Meta& meta) {
  od::json_type type;
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  meta.HasPagingInfo = type == od::json_type::object;
  return DecodeMember(c, v, meta.PagingInfo);
}

constexpr std::array kMetaFields{Field<Meta>{"pagingInfo", &DecodePagingInfo}};

template <class E>
constexpr std::array kPageFields{F<&Page<E>::Meta>("meta"), F<&Page<E>::Data>("data")};

constexpr std::array kVBRJobFields{
    F<&VBRJob::InstanceUID>("instanceUid"),
    F<&VBRJob::Name>("name"),
    F<&VBRJob::BackupServerUID>("backupServerUid"),
    F<&VBRJob::LocationUID>("locationUid"),
    F<&VBRJob::SiteUID>("siteUid"),
    F<&VBRJob::OrganizationUID>("organizationUid"),
    F<&VBRJob::Status>("status"),
    F<&VBRJob::Type>("type"),
    F<&VBRJob::LastRun>("lastRun"),
    F<&VBRJob::LastEndTime>("lastEndTime"),
    F<&VBRJob::LastDuration>("lastDuration"),
    F<&VBRJob::ProcessingRate>("processingRate"),
    F<&VBRJob::AvgDuration>("avgDuration"),
    F<&VBRJob::TransferredData>("transferredData"),
    F<&VBRJob::Bottleneck>("bottleneck"),
    F<&VBRJob::IsEnabled>("isEnabled"),
    F<&VBRJob::ScheduleType>("scheduleType"),
    F<&VBRJob::FailureMessage>("failureMessage"),
    F<&VBRJob::TargetType>("targetType"),
    F<&VBRJob::Destination>("destination"),
    F<&VBRJob::RetentionLimit>("retentionLimit"),
    F<&VBRJob::RetentionLimitType>("retentionLimitType"),
    F<&VBRJob::IsGfsOptionEnabled>("isGfsOptionEnabled"),
    F<&VBRJob::MappedOrganizationUID>("mappedOrganizationUid"),
};

constexpr std::array kVBOJobFields{
    F<&VBOJob::InstanceUID>("instanceUid"),
    F<&VBOJob::Name>("name"),
    F<&VBOJob::JobType>("jobType"),
    F<&VBOJob::RepositoryUID>("repositoryUid"),
    F<&VBOJob::RepositoryName>("repositoryName"),
    F<&VBOJob::Vb365OrganizationUID>("vb365OrganizationUid"),
    F<&VBOJob::VspcOrganizationUID>("vspcOrganizationUid"),
    F<&VBOJob::VspcOrganizationName>("vspcOrganizationName"),
    F<&VBOJob::Vb365ServerUID>("vb365ServerUid"),
    F<&VBOJob::Vb365ServerName>("vb365ServerName"),
    F<&VBOJob::LastRun>("lastRun"),
    F<&VBOJob::NextRun>("nextRun"),
    F<&VBOJob::IsEnabled>("isEnabled"),
    F<&VBOJob::IsCopyJobAvailable>("isCopyJobAvailable"),
    F<&VBOJob::LastStatus>("lastStatus"),
    F<&VBOJob::LastStatusDetails>("lastStatusDetails"),
};

constexpr std::array kCompanyServicesFields{
    F<&CompanyServices::IsBackupAgentManagementEnabled>("isBackupAgentManagementEnabled"),
    F<&CompanyServices::IsFileLevelRestoreEnabled>("isFileLevelRestoreEnabled"),
    F<&CompanyServices::IsBackupServerManagementEnabled>("isBackupServerManagementEnabled"),
    F<&CompanyServices::IsVBPublicCloudManagementEnabled>("isVBPublicCloudManagementEnabled"),
};

constexpr std::array kVBROrganizationEmbeddedFields{
    F<&VBROrganizationEmbedded::Organization>("organization"),
};

constexpr std::array kVBROrganizationFields{
    F<&VBROrganization::InstanceUID>("instanceUid"),
    F<&VBROrganization::Name>("name"),
    F<&VBROrganization::Status>("status"),
    F<&VBROrganization::ResellerUID>("resellerUid"),
    F<&VBROrganization::SubscriptionPlanUID>("subscriptionPlanUid"),
    F<&VBROrganization::Permissions>("permissions"),
    F<&VBROrganization::IsAlarmDetectEnabled>("isAlarmDetectEnabled"),
    F<&VBROrganization::CompanyServices>("companyServices"),
    F<&VBROrganization::LoginURL>("loginUrl"),
    F<&VBROrganization::Embedded>("_embedded"),
};

constexpr std::array kVBOOrganizationEmbeddedFields{
    F<&VBOOrganizationEmbedded::OrganizationDetails>("organizationDetails"),
    F<&VBOOrganizationEmbedded::Vb365Server>("vb365Server"),
};

constexpr std::array kVBOOrganizationFields{
    F<&VBOOrganization::InstanceUID>("instanceUid"),
    F<&VBOOrganization::Name>("name"),
    F<&VBOOrganization::Type>("type"),
    F<&VBOOrganization::Region>("region"),
    F<&VBOOrganization::CloudAuthenticatedMethod>("cloudAuthenticatedMethod"),
    F<&VBOOrganization::ProtectedServices>("protectedServices"),
    F<&VBOOrganization::Vb365ServerUID>("vb365ServerUid"),
    F<&VBOOrganization::Vb365ServerName>("vb365ServerName"),
    F<&VBOOrganization::LocationUID>("locationUid"),
    F<&VBOOrganization::LocationName>("locationName"),
    F<&VBOOrganization::IsBackedUp>("isBackedUp"),
    F<&VBOOrganization::FirstBackupTime>("firstBackupTime"),
    F<&VBOOrganization::LastBackupTime>("lastBackupTime"),
    F<&VBOOrganization::RegisteredBy>("registeredBy"),
    F<&VBOOrganization::RegistrationDate>("registrationDate"),
    F<&VBOOrganization::IsRemoving>("isRemoving"),
    F<&VBOOrganization::Embedded>("_embedded"),
};

constexpr std::array kLoginResultFields{
    F<&loginResult::AccessToken>("access_token"),
    F<&loginResult::TokenType>("token_type"),
    F<&loginResult::RefreshToken>("refresh_token"),
    F<&loginResult::MfaToken>("mfa_token"),
    F<&loginResult::EncryptedCode>("encrypted_code"),
    F<&loginResult::ExpiresIn>("expires_in"),
};
// clang-format on

std::span<const Field<PagingInfo>> FieldsOf(const PagingInfo&) { return kPagingInfoFields; }
std::span<const Field<Meta>> FieldsOf(const Meta&) { return kMetaFields; }
std::span<const Field<VBRJob>> FieldsOf(const VBRJob&) { return kVBRJobFields; }
std::span<const Field<VBOJob>> FieldsOf(const VBOJob&) { return kVBOJobFields; }
std::span<const Field<CompanyServices>> FieldsOf(const CompanyServices&) {
  return kCompanyServicesFields;
}
std::span<const Field<VBROrganizationEmbedded>> FieldsOf(const VBROrganizationEmbedded&) {
  return kVBROrganizationEmbeddedFields;
}
std::span<const Field<VBROrganization>> FieldsOf(const VBROrganization&) {
  return kVBROrganizationFields;
}
std::span<const Field<VBOOrganizationEmbedded>> FieldsOf(const VBOOrganizationEmbedded&) {
  return kVBOOrganizationEmbeddedFields;
}
std::span<const Field<VBOOrganization>> FieldsOf(const VBOOrganization&) {
  return kVBOOrganizationFields;
}
std::span<const Field<loginResult>> FieldsOf(const loginResult&) { return kLoginResultFields; }
template <class E>
std::span<const Field<Page<E>>> FieldsOf(const Page<E>&) {
  return kPageFields<E>;
}

// A document is one value with white space around it: an object, or null for an empty record.
template <class R>
bool DecodeDocument(Context& c, od::document& doc, R& out) {
  od::json_type type;
  if (const error_code e = doc.type().get(type)) return Fail(c, e);
  if (type == od::json_type::object) {
    od::object object;
    if (const error_code e = doc.get_object().get(object)) return Fail(c, e);
    if (!DecodeFields(c, object, out)) return false;
  } else if (type == od::json_type::null) {
    bool is_null = false;
    const error_code e = doc.is_null().get(is_null);
    if (e != simdjson::SUCCESS || !is_null) return Fail(c, e ? e : simdjson::N_ATOM_ERROR);
  } else {
    return Fail(c, "expected a JSON object, found " + std::string(KindName(type)));
  }
  const char* rest = nullptr;
  if (doc.current_location().get(rest) == simdjson::SUCCESS) {
    return Fail(c, "unexpected content after the JSON value");
  }
  return true;
}

static_assert(kBodyPadding == simdjson::SIMDJSON_PADDING);

struct Scratch {
  od::parser parser;
  std::string buffer;  // a body without spare room, copied with the padding the parser reads
};

template <class R>
Context Attempt(od::parser& parser, simdjson::padded_string_view json, R& out) {
  Context c;
  od::document doc;
  if (const error_code e = parser.iterate(json).get(doc)) {
    Fail(c, e);
    return c;
  }
  c.doc = &doc;
  DecodeDocument(c, doc, out);
  c.doc = nullptr;
  return c;
}

template <class R>
Context AttemptCopy(Scratch& scratch, std::string_view json, R& out) {
  scratch.buffer.reserve(json.size() + simdjson::SIMDJSON_PADDING);  // one allocation, not two
  scratch.buffer.assign(json);
  scratch.buffer.append(simdjson::SIMDJSON_PADDING, '\0');
  return Attempt(
      scratch.parser,
      simdjson::padded_string_view(scratch.buffer.data(), json.size(), scratch.buffer.size()), out);
}

// Decodes one document into a fresh record, in place when `json` has the padding spare. simdjson
// refuses invalid UTF-8 and unpaired surrogate escapes; only then is a repaired copy made and
// decoded once more, so clean input costs no copy at all.
template <class R>
Result<R> DecodeRecord(std::string_view json, std::size_t capacity) {
  thread_local Scratch scratch;
  R out{};
  Context c = capacity - json.size() >= simdjson::SIMDJSON_PADDING
                  ? Attempt(scratch.parser,
                            simdjson::padded_string_view(json.data(), json.size(), capacity), out)
                  : AttemptCopy(scratch, json, out);
  if (!c.message.empty() && (c.code == simdjson::UTF8_ERROR || c.code == simdjson::STRING_ERROR)) {
    out = R{};
    std::string repaired = RepairUTF8(json, simdjson::SIMDJSON_PADDING);
    repaired.append(simdjson::SIMDJSON_PADDING, '\0');  // zeroed padding, within the spare room
    repaired.resize(repaired.size() - simdjson::SIMDJSON_PADDING);
    c = Attempt(scratch.parser,
                simdjson::padded_string_view(repaired.data(), repaired.size(), repaired.capacity()),
                out);
  }
  if (scratch.parser.capacity() > kKeptCapacity) scratch.parser = od::parser{};
  // Assigning an empty string would keep the allocation; swapping hands it back.
  if (scratch.buffer.capacity() > kKeptCapacity) std::string().swap(scratch.buffer);
  if (!c.message.empty()) return tallisk::Fail(c.Message());
  return out;
}

template <class R>
Result<R> DecodeBody(const std::string& body) {
  return DecodeRecord<R>(body, body.capacity());
}

// Length of the first JSON value of `text` with the white space before it, found by brackets
// and quotes alone; checking it is left to the decoder.
std::size_t FirstValueLength(std::string_view text) {
  std::size_t i = text.find_first_not_of(kWhiteSpace);
  if (i == std::string_view::npos) return text.size();
  const char first = text[i];
  if (first != '{' && first != '[' && first != '"') {
    const std::size_t end = text.find_first_of(" \t\n\r,:[]{}\"", i);
    return end == std::string_view::npos ? text.size() : end;
  }
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace

Result<VBRJobs> DecodeVBRJobs(std::string_view body) {
  return DecodeRecord<VBRJobs>(body, body.size());
}
Result<VBOJobs> DecodeVBOJobs(std::string_view body) {
  return DecodeRecord<VBOJobs>(body, body.size());
}
Result<VBROrganizations> DecodeVBROrganizations(std::string_view body) {
  return DecodeRecord<VBROrganizations>(body, body.size());
}
Result<VBOOrganizations> DecodeVBOOrganizations(std::string_view body) {
  return DecodeRecord<VBOOrganizations>(body, body.size());
}

template <std::same_as<std::string> S>
Result<VBRJobs> DecodeVBRJobs(const S& body) {
  return DecodeBody<VBRJobs>(body);
}
template <std::same_as<std::string> S>
Result<VBOJobs> DecodeVBOJobs(const S& body) {
  return DecodeBody<VBOJobs>(body);
}
template <std::same_as<std::string> S>
Result<VBROrganizations> DecodeVBROrganizations(const S& body) {
  return DecodeBody<VBROrganizations>(body);
}
template <std::same_as<std::string> S>
Result<VBOOrganizations> DecodeVBOOrganizations(const S& body) {
  return DecodeBody<VBOOrganizations>(body);
}
template Result<VBRJobs> DecodeVBRJobs(const std::string&);
template Result<VBOJobs> DecodeVBOJobs(const std::string&);
template Result<VBROrganizations> DecodeVBROrganizations(const std::string&);
template Result<VBOOrganizations> DecodeVBOOrganizations(const std::string&);

// Always copied: only the first value is decoded, and the bytes after it are not ours to read as
// padding (nor is the token answer large).
Result<loginResult> DecodeLoginResult(std::string_view body) {
  const std::string_view first = body.substr(0, FirstValueLength(body));
  return DecodeRecord<loginResult>(first, first.size());
}

}  // namespace tallisk::veeam
