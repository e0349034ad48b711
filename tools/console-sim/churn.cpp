#include "churn.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tallisk::sim {
namespace {

namespace json = boost::json;

// The statuses a step moves jobs to: each family's own values, Success most often.
constexpr std::array<std::string_view, 8> kVBRStatuses = {
    "Success", "Success", "Success", "Warning", "Failed", "Running", "Idle", "None"};
constexpr std::array<std::string_view, 8> kVBOStatuses = {
    "Success", "Success", "Success", "Warning", "Failed", "Running", "Stopped", "Queued"};

struct Family {
  Resource jobs;
  Resource organizations;
  std::string_view status_key;
  std::string_view message_key;
  const std::array<std::string_view, 8>* statuses;
  std::string_view line_end;  // of a message: the Backup & Replication servers end lines in CR LF
};

constexpr std::array kFamilies = {
    Family{Resource::kVBRJobs, Resource::kCompanies, "status", "failureMessage", &kVBRStatuses,
           "\r\n"},
    Family{Resource::kVBOJobs, Resource::kVBOOrganizations, "lastStatus", "lastStatusDetails",
           &kVBOStatuses, ""},
};

constexpr std::array kFailures = {
    "Error: Connection timed out", "Error: The network path was not found",
    "Error: Insufficient free space on the repository", "Failed to connect to the organization",
    "Error: Access is denied"};
constexpr std::array kWarnings = {"Warning: Changed block tracking is disabled",
                                  "Some items were skipped",
                                  "Warning: The job ran longer than its backup window"};

// A uuid no record of the inventory bears: the churn's source may be seeded as the generator's
// was, and would then draw the generated ids again.
class Uids {
 public:
  // Reads the lists of all resources, not just the churned ones, so a new id cannot match a record
  // of another kind either.
  explicit Uids(const Inventory& inventory) {
    for (Resource resource : kAllResources) {
      for (const Record& record : List(inventory, resource)) used_.insert(record.uid);
    }
  }
  // The set refuses an id it already holds, and the loop then draws again. Ids handed out are
  // remembered too, and those of records removed during the step stay in the set, so neither can
  // come up twice within a step.
  std::string New(Source& rng) {
    for (;;) {
      std::string uid = rng.Uuid();
      if (used_.insert(uid).second) return uid;
    }
  }

 private:
  std::set<std::string> used_;
};

// How many records of a list of `size` a rate in percent touches.
std::size_t Share(std::size_t size, double percent) {
  if (size == 0 || percent <= 0) return 0;
  const auto n =
      static_cast<std::size_t>(std::llround(static_cast<double>(size) * percent / 100.0));
  // A positive rate touches at least one record and at most all of them: 1 percent of 3 rounds to
  // 0 and is raised to 1, while 150 percent of 10 gives 15 and is cut to 10.
  return std::clamp<std::size_t>(n, 1, size);
}

// `n` distinct indices below `size`, in ascending order.
std::vector<std::size_t> Pick(Source& rng, std::size_t size, std::size_t n) {
  std::vector<std::size_t> all(size);
  for (std::size_t i = 0; i < size; ++i) all[i] = i;
  // A shuffle stopped after n places: place i swaps with one drawn from i to the end, so a chosen
  // index cannot be chosen again. It needs n to be no greater than size, which Share ensures for
  // the callers here.
  for (std::size_t i = 0; i < n; ++i) std::swap(all[i], all[i + rng.Below(size - i)]);
  all.resize(n);
  std::sort(all.begin(), all.end());
  return all;
}

void Insert(Source& rng, std::vector<Record>& list, Record record) {
  // The extra place lets the record land after the last one, and gives an empty list one valid
  // position.
  const auto at = static_cast<std::ptrdiff_t>(rng.Below(list.size() + 1));
  list.insert(list.begin() + at, std::move(record));
}

void RemoveAt(std::vector<Record>& list, const std::vector<std::size_t>& indices) {
  // Goes from the highest index down, so the lower ones still point at the same records. With {1,
  // 3}, erasing 1 first would move the record at 3 to 2. The indices must therefore be in
  // ascending order, as Pick returns them.
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

Record EmptyObject() {
  Record record;
  record.json = "{}";
  return record;
}

json::value Message(Source& rng, const Family& family, std::string_view status) {
  if (status == "Failed")
    return json::string(fmt::format("{}{}", rng.Pick(kFailures), family.line_end));
  if (status == "Warning")
    return json::string(fmt::format("{}{}", rng.Pick(kWarnings), family.line_end));
  return nullptr;
}

Record NewStatus(Source& rng, const Family& family, const Record& job) {
  const std::string status(rng.Pick(*family.statuses));
  return WithMembers(family.jobs, job,
                     {{family.status_key, json::string(status)},
                      {family.message_key, Message(rng, family, status)}});
}

void ChurnOrganizations(Inventory& inventory, Source& rng, const ChurnOptions& rates,
                        const Family& family, std::uint64_t step, Uids& uids) {
  std::vector<Record>& organizations = List(inventory, family.organizations);
  std::vector<Record>& jobs = List(inventory, family.jobs);

  // Removed, and their jobs with them.
  const auto removed =
      Pick(rng, organizations.size(), Share(organizations.size(), rates.organizations_removed));
  std::set<std::string> gone;
  for (std::size_t i : removed) gone.insert(organizations[i].uid);
  RemoveAt(organizations, removed);
  std::erase_if(jobs, [&](const Record& job) {
    return gone.contains(job.org_uid) || gone.contains(job.mapped_uid);
  });

  // Re-created under a new id, the jobs following under new ids of their own.
  for (std::size_t i : Pick(rng, organizations.size(),
                            Share(organizations.size(), rates.organizations_recreated))) {
    const std::string old_uid = organizations[i].uid;
    const std::string new_uid = uids.New(rng);
    organizations[i] = WithMembers(family.organizations, organizations[i],
                                   {{"instanceUid", json::string(new_uid)}});
    for (Record& job : jobs) {
      if (job.org_uid != old_uid && job.mapped_uid != old_uid) continue;
      const std::string_view org_key = job.mapped_uid == old_uid           ? "mappedOrganizationUid"
                                       : family.jobs == Resource::kVBRJobs ? "organizationUid"
                                                                           : "vb365OrganizationUid";
      job = WithMembers(
          family.jobs, job,
          {{"instanceUid", json::string(uids.New(rng))}, {org_key, json::string(new_uid)}});
    }
  }

  for (std::size_t i :
       Pick(rng, organizations.size(), Share(organizations.size(), rates.organizations_renamed))) {
    organizations[i] = WithMembers(
        family.organizations, organizations[i],
        {{"name", json::string(fmt::format("{} (renamed {})", organizations[i].name, step))}});
  }

  // Added as a copy of one that exists, under a new id and name.
  const std::size_t added =
      Share(std::max<std::size_t>(organizations.size(), 1), rates.organizations_added);
  for (std::size_t n = 0; n < added; ++n) {
    const std::string uid = uids.New(rng);
    const std::string name = fmt::format("Tenant {}-{}", step, n + 1);
    Record base =
        organizations.empty() ? EmptyObject() : organizations[rng.Below(organizations.size())];
    Insert(rng, organizations,
           WithMembers(family.organizations, base,
                       {{"instanceUid", json::string(uid)}, {"name", json::string(name)}}));
  }
}

void ChurnJobs(Inventory& inventory, Source& rng, const ChurnOptions& rates, const Family& family,
               std::uint64_t step, Uids& uids) {
  std::vector<Record>& jobs = List(inventory, family.jobs);
  const std::vector<Record>& organizations = List(inventory, family.organizations);
  const std::string_view org_key =
      family.jobs == Resource::kVBRJobs ? "organizationUid" : "vb365OrganizationUid";

  RemoveAt(jobs, Pick(rng, jobs.size(), Share(jobs.size(), rates.jobs_removed)));

  // Re-created under a new id: deleted and added again, as when a backup server is re-added.
  const auto recreated = Pick(rng, jobs.size(), Share(jobs.size(), rates.jobs_recreated));
  std::vector<Record> again;
  again.reserve(recreated.size());
  for (std::size_t i : recreated) {
    again.push_back(
        WithMembers(family.jobs, jobs[i], {{"instanceUid", json::string(uids.New(rng))}}));
  }
  RemoveAt(jobs, recreated);
  for (Record& job : again) Insert(rng, jobs, std::move(job));

  for (std::size_t i : Pick(rng, jobs.size(), Share(jobs.size(), rates.statuses_changed))) {
    jobs[i] = NewStatus(rng, family, jobs[i]);
  }
  for (std::size_t i : Pick(rng, jobs.size(), Share(jobs.size(), rates.enabled_toggled))) {
    jobs[i] = WithMembers(family.jobs, jobs[i], {{"isEnabled", !jobs[i].enabled}});
  }

  const std::size_t added = Share(std::max<std::size_t>(jobs.size(), 1), rates.jobs_added);
  for (std::size_t n = 0; n < added; ++n) {
    Record base = jobs.empty() ? EmptyObject() : jobs[rng.Below(jobs.size())];
    const std::string owner =
        organizations.empty() ? uids.New(rng) : organizations[rng.Below(organizations.size())].uid;
    // A copy of a hosted server's job is assigned to its company and keeps the provider's uid.
    Record job = WithMembers(
        family.jobs, base,
        {{"instanceUid", json::string(uids.New(rng))},
         {"name", json::string(fmt::format("Job {}-{}", step, n + 1))},
         {base.mapped_uid.empty() ? org_key : "mappedOrganizationUid", json::string(owner)},
         {"isEnabled", rng.Percent(90)}});
    Insert(rng, jobs, NewStatus(rng, family, job));
  }
}

}  // namespace

void ChurnStep(Inventory& inventory, Source& rng, const ChurnOptions& rates) {
  // Names made in a step carry a number of their own, so they differ from earlier steps' names.
  const std::uint64_t step = rng.Next() % 1'000'000;
  Uids uids(inventory);
  for (const Family& family : kFamilies) {
    // Organizations come first so that the jobs added next can belong to one added or re-created
    // in this step, and not to one just removed.
    ChurnOrganizations(inventory, rng, rates, family, step, uids);
    ChurnJobs(inventory, rng, rates, family, step, uids);
  }
}

}  // namespace tallisk::sim
