#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "store/organization_refs.h"
#include "store/packed_fields.h"
#include "store/text_pool.h"
#include "veeam/records.h"

// The console's records as the caches hold them: every member kept, in a tenth of the wide form's
// memory. Texts that many records repeat (statuses, types, server and repository names and uids)
// are ids into the cache's TextPool, which never forgets a text; texts that change from run to
// run (failure messages, status details) are the record's own, so months of refreshes cannot
// grow the pool. A family's organisation uids are OrganizationRefs ids; numbers and times sit
// inline. What a scrape reads is a plain member; the rest, with the
// texts of the record's own (name first), is packed into one block (store/packed_fields.h).
// Pack leaves that block in the context's writer and the record without one: the cache places it
// in its BlockPool (store/block_pool.h), which owns it, and gives it back there when the record
// is replaced or removed. The record's own instanceUid is the cache's key and is restored by the
// cache.
namespace tallisk::store {

struct PackContext {
  store::TextPool& texts;
  OrganizationRefs& refs;
  store::PackedWriter& writer;
};

struct ExpandContext {
  const store::TextPool& texts;
  const OrganizationRefs& refs;
};

// The packed block of members read rarely; a job's name comes first in it. Not owned: the cache's
// BlockPool holds it.
struct ColdMembers {
  char* block = nullptr;
};

// A job assigned to no company: its mapped ref. Above every ref, so it names nothing cached.
inline constexpr std::uint32_t kNoOrganizationRef = UINT32_MAX;

struct CompactVBRJob {
  ColdMembers cold;
  veeam::Time last_run;
  std::int64_t last_duration = 0;
  std::int64_t transferred_data = 0;
  std::uint32_t organization = 0;                          // OrganizationRefs id of organizationUid
  std::uint32_t mapped_organization = kNoOrganizationRef;  // of mappedOrganizationUid
  std::uint32_t status = 0;                                // TextPool ids
  std::uint32_t type = 0;
  bool is_enabled = false;

  std::string_view Name() const { return store::PackedReader(cold.block).Text(); }
};

struct CompactVBOJob {
  ColdMembers cold;
  veeam::Time last_run;
  veeam::Time next_run;
  std::uint32_t organization = 0;  // OrganizationRefs id of vb365OrganizationUid
  std::uint32_t last_status = 0;   // TextPool ids
  std::uint32_t job_type = 0;
  bool is_enabled = false;

  std::string_view Name() const { return store::PackedReader(cold.block).Text(); }
};

struct CompactVBROrganization {
  ColdMembers cold;
  std::uint32_t ref = 0;   // OrganizationRefs id of the key it is stored under
  std::uint32_t name = 0;  // TextPool id: organisations sharing a name share the id
};

struct CompactVBOOrganization {
  ColdMembers cold;
  std::uint32_t ref = 0;
  std::uint32_t name = 0;
};

// Which compact form holds which record.
template <class Record>
struct CompactOf;
template <>
struct CompactOf<veeam::VBRJob> {
  using type = CompactVBRJob;
};
template <>
struct CompactOf<veeam::VBOJob> {
  using type = CompactVBOJob;
};
template <>
struct CompactOf<veeam::VBROrganization> {
  using type = CompactVBROrganization;
};
template <>
struct CompactOf<veeam::VBOOrganization> {
  using type = CompactVBOOrganization;
};

// `key` is the text the record is stored under. The record's packed block is left in
// context.writer, its `cold` empty. Expand leaves InstanceUID empty.
CompactVBRJob Pack(const veeam::VBRJob& record, std::string_view key, PackContext& context);
CompactVBOJob Pack(const veeam::VBOJob& record, std::string_view key, PackContext& context);
CompactVBROrganization Pack(const veeam::VBROrganization& record, std::string_view key,
                            PackContext& context);
CompactVBOOrganization Pack(const veeam::VBOOrganization& record, std::string_view key,
                            PackContext& context);

// Whether the stored `a` holds the same members as `b`, just packed, whose block `packed` is still
// in the writer: a store that brings nothing new then keeps what is stored and leaves the readers'
// stamps alone.
bool SamePacked(const CompactVBRJob& a, const CompactVBRJob& b, std::string_view packed);
bool SamePacked(const CompactVBOJob& a, const CompactVBOJob& b, std::string_view packed);
bool SamePacked(const CompactVBROrganization& a, const CompactVBROrganization& b,
                std::string_view packed);
bool SamePacked(const CompactVBOOrganization& a, const CompactVBOOrganization& b,
                std::string_view packed);

// The length of a stored record's packed block, read from the block itself.
std::size_t PackedSize(const CompactVBRJob& compact);
std::size_t PackedSize(const CompactVBOJob& compact);
std::size_t PackedSize(const CompactVBROrganization& compact);
std::size_t PackedSize(const CompactVBOOrganization& compact);

veeam::VBRJob Expand(const CompactVBRJob& compact, const ExpandContext& context);
veeam::VBOJob Expand(const CompactVBOJob& compact, const ExpandContext& context);
veeam::VBROrganization Expand(const CompactVBROrganization& compact, const ExpandContext& context);
veeam::VBOOrganization Expand(const CompactVBOOrganization& compact, const ExpandContext& context);

}  // namespace tallisk::store
