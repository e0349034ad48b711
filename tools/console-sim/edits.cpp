/*
 * Changes the VBR jobs of the inventory while it is in use and logs, for each job touched, what a
 * correct reader should hold afterwards. RunEdits is the loop: it waits on the churn condition,
 * takes the state's mutex, makes one edit, runs the mass delete once when it is due, and raises
 * the generation. The edits change the job list in place and turn a job into a log entry while its
 * record is still intact. What counts is decided in one helper, so the log and the full listing of
 * counted jobs agree.
 */
#include "edits.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <set>

namespace tallisk::sim {
namespace {

namespace json = boost::json;

// Success fills three of the seven places, so a pick that treats places alike draws it three times
// as often as Failed.
constexpr std::array kStatuses = {"Success", "Success", "Success", "Warning",
                                  "Failed",  "Running", "None"};

// Taken once before an edit, the set stays right through it, because the edits touch jobs and
// leave companies alone.
std::set<std::string, std::less<>> CompanyUids(const Inventory& inventory) {
  std::set<std::string, std::less<>> uids;
  for (const Record& company : List(inventory, Resource::kCompanies)) uids.insert(company.uid);
  return uids;
}

// A disabled job, or one whose two uids both miss the company list, is logged with an empty status
// and counted false: the same entry a deletion gives, since both must vanish from the counts.
JobEdit Seen(const Record& job, const std::set<std::string, std::less<>>& companies,
             std::int64_t at_ms) {
  // The tenant is the assigned company when it is one, else the server's owner (Expect's rule).
  const bool counted =
      job.enabled && (companies.contains(job.mapped_uid) || companies.contains(job.org_uid));
  return {at_ms, job.uid, counted ? job.status : std::string(), counted};
}

// Reads the uid from the record, so it has to run before the record is erased or moved from.
JobEdit Gone(const Record& job, std::int64_t at_ms) { return {at_ms, job.uid, {}, false}; }

// A new enabled job of a listed company, modelled on an existing job.
Record NewJob(Inventory& inventory, Source& rng, std::int64_t at_ms) {
  const std::vector<Record>& jobs = List(inventory, Resource::kVBRJobs);
  const std::vector<Record>& companies = List(inventory, Resource::kCompanies);
  Record base;
  // With no job to copy, the members below are set on an empty JSON object instead of on empty
  // text.
  base.json = "{}";
  if (!jobs.empty()) base = jobs[rng.Below(jobs.size())];
  // Without companies the owner is a fresh uid that no company bears, so Seen logs the new job as
  // not counted.
  const std::string owner =
      companies.empty() ? rng.Uuid() : companies[rng.Below(companies.size())].uid;
  // 122 random bits: a clash with one of the jobs is not worth keeping a set of them.
  return WithMembers(Resource::kVBRJobs, base,
                     {{"instanceUid", json::string(rng.Uuid())},
                      {"name", json::string(fmt::format("Edited job {}", at_ms))},
                      {"organizationUid", json::string(owner)},
                      {"mappedOrganizationUid", nullptr},
                      {"isEnabled", true},
                      {"status", json::string(rng.Pick(kStatuses))}});
}

}  // namespace

void EditStep(Inventory& inventory, Source& rng, std::int64_t at_ms, std::vector<JobEdit>& log) {
  std::vector<Record>& jobs = List(inventory, Resource::kVBRJobs);
  const auto companies = CompanyUids(inventory);
  // 0 to 14 creates, 15 to 29 deletes, 30 to 39 replaces, 40 to 99 sets a status. An empty list
  // creates whatever the draw, because the other branches need a job to index.
  const std::uint64_t draw = rng.Below(100);
  if (jobs.empty() || draw < 15) {  // created, at a random place
    Record job = NewJob(inventory, rng, at_ms);
    log.push_back(Seen(job, companies, at_ms));
    // size() + 1 lets the job land at the end too: with 3 jobs the place is 0 to 3. Seen has read
    // the job by now, as the move empties it.
    jobs.insert(jobs.begin() + static_cast<std::ptrdiff_t>(rng.Below(jobs.size() + 1)),
                std::move(job));
  } else if (draw < 30) {  // deleted
    const std::size_t at = rng.Below(jobs.size());
    log.push_back(Gone(jobs[at], at_ms));
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(at));
  } else if (draw < 40) {  // a replace pair: one deleted and one created together
    const std::size_t at = rng.Below(jobs.size());
    log.push_back(Gone(jobs[at], at_ms));
    // Erasing place 5 and then inserting at place 2 moves the jobs at 2 to 4 up by one and leaves
    // the length unchanged. If this was the last job, NewJob starts from its empty base.
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(at));
    Record job = NewJob(inventory, rng, at_ms);
    log.push_back(Seen(job, companies, at_ms));
    jobs.insert(jobs.begin() + static_cast<std::ptrdiff_t>(rng.Below(jobs.size() + 1)),
                std::move(job));
  } else {  // a status
    // The drawn status can equal the old one; the edit is logged all the same.
    Record& job = jobs[rng.Below(jobs.size())];
    job = WithMembers(Resource::kVBRJobs, job, {{"status", json::string(rng.Pick(kStatuses))}});
    log.push_back(Seen(job, companies, at_ms));
  }
}

void MassDelete(Inventory& inventory, Source& rng, double percent, std::int64_t at_ms,
                std::vector<JobEdit>& log) {
  std::vector<Record>& jobs = List(inventory, Resource::kVBRJobs);
  std::vector<Record> kept;
  kept.reserve(jobs.size());
  for (Record& job : jobs) {
    // Each job is drawn by itself, so the share removed is near `percent`, not exact. The draw is
    // 0 to 9999: 2.5 removes a job when it is below 250, 0 removes none and 100 removes all.
    if (static_cast<double>(rng.Below(10'000)) < percent * 100) {
      log.push_back(Gone(job, at_ms));
    } else {
      kept.push_back(std::move(job));
    }
  }
  // The old list holds moved-from records by now, so it is replaced whole; the kept jobs stay in
  // their order.
  jobs = std::move(kept);
}

// Reads the list that RunEdits changes under the state's mutex, so a caller running beside that
// thread has to hold it.
std::vector<JobEdit> CountedVBRJobs(const Inventory& inventory, std::int64_t at_ms) {
  const auto companies = CompanyUids(inventory);
  std::vector<JobEdit> out;
  for (const Record& job : List(inventory, Resource::kVBRJobs)) {
    JobEdit seen = Seen(job, companies, at_ms);
    if (seen.counted) out.push_back(std::move(seen));
  }
  return out;
}

// The steady clock keeps log times from jumping when the wall clock is set.
std::int64_t SinceStart(const Simulator::State& state) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               state.started)
      .count();
}

void RunEdits(Simulator::State& state) {
  const EditOptions& options = state.options.edits;
  // A delay of zero or less marks the mass delete as already done, which turns it off.
  bool mass_deleted = options.mass_delete_after <= std::chrono::milliseconds(0);
  auto next = std::chrono::steady_clock::now() + options.period;
  std::unique_lock wait(state.churn_mutex);
  for (;;) {
    // True means stopping, false means the time came; a wake-up without the stop flag goes back to
    // waiting.
    if (state.churn_wake.wait_until(wait, next, [&] { return state.stopping.load(); })) return;
    // Counted from the planned time, not from now, so a late pass does not push back those after
    // it.
    next += options.period;
    std::lock_guard lock(state.mutex);
    const std::int64_t now = SinceStart(state);
    EditStep(state.inventory, state.edit_rng, now, state.edits);
    // Tested once per pass: with a period of 1000 ms and a delay of 2500 ms it runs at about 3000
    // ms.
    if (!mass_deleted && now >= options.mass_delete_after.count()) {
      MassDelete(state.inventory, state.edit_rng, options.mass_delete_percent, now, state.edits);
      mass_deleted = true;
    }
    // Raised under the same lock as the edits, so a holder of the mutex finds list, log and
    // generation in step.
    ++state.generation;
  }
}

}  // namespace tallisk::sim
