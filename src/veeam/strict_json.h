#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "veeam/records.h"
#include "veeam/utf8_repair.h"

// Strict decoding of the console's answers on simdjson On-Demand. On-Demand parses lazily: it
// reads only what is asked for, so on its own it would accept a page whose unnamed members hold
// broken JSON, could not decode "the first value of the body and nothing after it", and has no
// way to keep an "any" member as written. This file adds those three: every value the records do
// not name is walked and checked (Validate), the first value's length is found so the token
// answer can be decoded without what follows it, and "any" members keep their raw JSON text.
// The record decoders (decode.cpp) name each record's members in a table of Fields, returned by
// a FieldsOf overload in the records' namespace, which DecodeFields finds by argument lookup.
// Private to veeam_records: only decode.cpp and strict_json.cpp include it.
namespace tallisk::veeam::detail {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// Parser buffers grow to the largest body decoded on a thread; bigger ones are released after
// use so that one oversized answer does not stay resident.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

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

bool Fail(Context& c, std::string message);
bool Fail(Context& c, error_code code);
std::string_view KindName(od::json_type type);
// A getter's failure: a value of another kind is named, any other fault keeps the parser's code.
bool KindFail(Context& c, od::value& v, std::string_view expected, error_code e);
// Whether `key` differs from the ASCII `name` only in letter case.
bool EqualFold(std::string_view name, std::string_view key);
// Checks a value that no record member takes, consuming it whole.
bool Validate(Context& c, od::value& v);

bool Decode(Context& c, od::value& v, std::string& out);
bool Decode(Context& c, od::value& v, std::int64_t& out);
bool Decode(Context& c, od::value& v, double& out);
bool Decode(Context& c, od::value& v, bool& out);
bool Decode(Context& c, od::value& v, Time& out);
bool Decode(Context& c, od::value& v, RawJSON& out);

// Length of the first JSON value of `text` with the white space before it, found by brackets
// and quotes alone; checking it is left to the decoder.
std::size_t FirstValueLength(std::string_view text);

template <class R>
struct Field {
  std::string_view key;
  bool (*decode)(Context&, od::value&, R&);
};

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

struct Scratch {
  od::parser parser;
  std::string buffer;  // a body without spare room, copied with the padding the parser reads
};

// The calling thread's parser and copy buffer, one per thread whatever the record.
Scratch& ThreadScratch();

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
  Scratch& scratch = ThreadScratch();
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

}  // namespace tallisk::veeam::detail
