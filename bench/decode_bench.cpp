// Decoding speed of full pages (100 records, every member filled), the heap a decode takes beyond
// the answer it reads and the records it yields, and the heap one decoded VBRJob occupies once
// copied into a cache.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "veeam/decode.h"

namespace {

// Bytes asked for and bytes the allocator handed out, while `counting` is on (heap benchmarks
// only, so the decoding figures carry no counting overhead).
std::atomic<bool> counting{false};
std::atomic<std::size_t> requested_bytes{0};
std::atomic<std::size_t> usable_bytes{0};
// The most usable_bytes reached since it was last reset (single-threaded use).
std::atomic<std::size_t> peak_usable_bytes{0};

// Not inlined: GCC would pair the free() below with the operator new the caller sees.
[[gnu::noinline]] void Release(void* p) {
  if (p != nullptr && counting.load(std::memory_order_relaxed)) {
    usable_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    requested_bytes.fetch_add(size, std::memory_order_relaxed);
    const std::size_t now =
        usable_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
        malloc_usable_size(p);
    if (now > peak_usable_bytes.load(std::memory_order_relaxed)) {
      peak_usable_bytes.store(now, std::memory_order_relaxed);
    }
  }
  return p;
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }

namespace {

using namespace tallisk::veeam;

std::string Uid(int kind, int i) {
  return fmt::format("{:08x}-8a4d-4c2e-9b7a-{:012x}", 0x3f2b6c1e + kind, 0x1d5e6f7a8b9c + i);
}

std::string Page(int total, const std::string& records) {
  return fmt::format(
      R"({{"meta":{{"pagingInfo":{{"total":{},"count":100,"offset":0}}}},"data":[{}]}})", total,
      records);
}

std::string VBRJobsPage() {
  std::string records;
  for (int i = 0; i < 100; ++i) {
    if (i) records += ',';
    records += fmt::format(
        R"({{"instanceUid":"{}","name":"SQL Servers - Daily {}","backupServerUid":"{}",)"
        R"("locationUid":"{}","siteUid":"{}","organizationUid":"{}","status":"Success",)"
        R"("type":"BackupVm","lastRun":"2024-03-01T01:00:00.0000000+01:00",)"
        R"("lastEndTime":"2024-03-01T01:12:34.0000000+01:00","lastDuration":754,)"
        R"("processingRate":125829120.5,"avgDuration":700,"transferredData":987654321098,)"
        R"("bottleneck":"Source","isEnabled":true,"scheduleType":"Daily",)"
        R"("failureMessage":"Job finished with warning: 1 VM was skipped","targetType":"Local",)"
        R"("destination":"Default Backup Repository","retentionLimit":14,)"
        R"("retentionLimitType":"RestorePoints","isGfsOptionEnabled":false}})",
        Uid(0, i), i, Uid(1, i % 3), Uid(2, i % 2), Uid(3, i % 2), Uid(4, i % 17));
  }
  return Page(100, records);
}

std::string VBOJobsPage() {
  std::string records;
  for (int i = 0; i < 100; ++i) {
    if (i) records += ',';
    records += fmt::format(
        R"({{"instanceUid":"{}","name":"Mailboxes {}","jobType":"BackupJob","repositoryUid":"{}",)"
        R"("repositoryName":"VB365 Repository","vb365OrganizationUid":"{}",)"
        R"("vspcOrganizationUid":"{}","vspcOrganizationName":"Contoso Ltd","vb365ServerUid":"{}",)"
        R"("vb365ServerName":"vb365-01.example.com","lastRun":"2024-03-01T02:00:00.0000000Z",)"
        R"("nextRun":"2024-03-02T02:00:00.0000000Z","isEnabled":true,"isCopyJobAvailable":false,)"
        R"("lastStatus":"Warning","lastStatusDetails":"1 mailbox was skipped"}})",
        Uid(5, i), i, Uid(6, i % 4), Uid(7, i % 9), Uid(8, i % 9), Uid(9, 0));
  }
  return Page(100, records);
}

std::string VBROrganizationsPage() {
  std::string records;
  for (int i = 0; i < 100; ++i) {
    if (i) records += ',';
    records += fmt::format(
        R"({{"instanceUid":"{}","name":"Company {}","status":"Active","resellerUid":"{}",)"
        R"("subscriptionPlanUid":"{}","permissions":["REST","WebUI"],)"
        R"("isAlarmDetectEnabled":true,"companyServices":{{"isBackupAgentManagementEnabled":true,)"
        R"("isFileLevelRestoreEnabled":false,"isBackupServerManagementEnabled":true,)"
        R"("isVBPublicCloudManagementEnabled":false}},"loginUrl":"https://vspc.example.com/c{}",)"
        R"("_embedded":{{"organization":{{"name":"Company {}","alias":"c{}"}}}}}})",
        Uid(10, i), i, Uid(11, 0), Uid(12, i % 5), i, i, i);
  }
  return Page(100, records);
}

std::string VBOOrganizationsPage() {
  std::string records;
  for (int i = 0; i < 100; ++i) {
    if (i) records += ',';
    records += fmt::format(
        R"({{"instanceUid":"{}","name":"tenant{}.onmicrosoft.com","type":"Office365",)"
        R"("region":"Worldwide","cloudAuthenticatedMethod":"ModernAuthentication",)"
        R"("protectedServices":["Exchange","SharePoint","Teams"],"vb365ServerUid":"{}",)"
        R"("vb365ServerName":"vb365-01.example.com","locationUid":"{}",)"
        R"("locationName":"Headquarters","isBackedUp":true,)"
        R"("firstBackupTime":"2023-01-01T00:00:00Z","lastBackupTime":"2024-03-01T00:00:00Z",)"
        R"("registeredBy":"admin","registrationDate":"2022-12-24T10:00:00Z","isRemoving":false,)"
        R"("_embedded":{{"organizationDetails":null,"vb365Server":null}}}})",
        Uid(13, i), i, Uid(9, 0), Uid(2, i % 2));
  }
  return Page(100, records);
}

// An answer as the transport hands it over: the text with simdjson's 64 bytes of padding spare.
std::string Received(const std::string& text) {
  std::string body;
  body.reserve(text.size() + 64);
  body = text;
  return body;
}

template <class Decode>
void DecodePage(benchmark::State& state, const std::string& body, Decode decode) {
  for (auto _ : state) {
    auto page = decode(body);
    if (!page || page->Data.size() != 100) state.SkipWithError("page did not decode");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(state.iterations() * 100);
  state.counters["page_bytes"] = static_cast<double>(body.size());
}

void BM_DecodeVBRJobs(benchmark::State& state) {
  DecodePage(state, Received(VBRJobsPage()), [](const std::string& b) { return DecodeVBRJobs(b); });
}
void BM_DecodeVBOJobs(benchmark::State& state) {
  DecodePage(state, Received(VBOJobsPage()), [](const std::string& b) { return DecodeVBOJobs(b); });
}
void BM_DecodeVBROrganizations(benchmark::State& state) {
  DecodePage(state, Received(VBROrganizationsPage()),
             [](const std::string& b) { return DecodeVBROrganizations(b); });
}
void BM_DecodeVBOOrganizations(benchmark::State& state) {
  DecodePage(state, Received(VBOOrganizationsPage()),
             [](const std::string& b) { return DecodeVBOOrganizations(b); });
}

// One VBR jobs answer of about `mib` MiB: a page of that many records.
std::string LargeVBRJobsAnswer(std::size_t mib) {
  const std::string page = VBRJobsPage();
  const std::string_view records =
      std::string_view(page).substr(page.find('[') + 1, page.rfind(']') - page.find('[') - 1);
  std::string all;
  all.reserve((mib << 20) + records.size());
  while (all.size() < (mib << 20)) {
    if (!all.empty()) all += ',';
    all += records;
  }
  return Received(Page(0, all));
}

// Heap taken by decoding an answer: the most any decode took at its peak beyond the answer itself,
// the records it yields, and what stays allocated after the last decode once its records are gone
// (buffers a decoder keeps for the next answer). Counted throughout, so the time is not a figure.
template <class Decode>
void DecodeHeap(benchmark::State& state, const std::string& body, Decode decode) {
  double peak = 0;
  double records = 0;
  counting = true;
  const std::size_t start = usable_bytes.load();
  for (auto _ : state) {
    const std::size_t before = usable_bytes.load();
    peak_usable_bytes = before;
    auto page = decode(body);
    if (!page) state.SkipWithError("answer did not decode");
    const std::size_t with_records = usable_bytes.load();
    peak = std::max(peak, static_cast<double>(peak_usable_bytes.load() - before));
    page = {};
    records = static_cast<double>(with_records - usable_bytes.load());
  }
  // Negative when the first decode freed buffers that an earlier benchmark left behind.
  const double kept = static_cast<double>(static_cast<std::ptrdiff_t>(usable_bytes.load() - start));
  counting = false;
  constexpr double kMiB = 1 << 20;
  state.counters["answer_MiB"] = static_cast<double>(body.size()) / kMiB;
  state.counters["peak_extra_MiB"] = peak / kMiB;
  state.counters["records_MiB"] = records / kMiB;
  state.counters["kept_MiB"] = kept / kMiB;
}

// A real page, and an answer near the 32 MiB cap (the first decode of that size on the thread, so
// its allocations are part of the figures).
void BM_DecodeHeapRealPage(benchmark::State& state) {
  DecodeHeap(state, Received(VBRJobsPage()), [](const std::string& b) { return DecodeVBRJobs(b); });
}
void BM_DecodeHeapLargeAnswer(benchmark::State& state) {
  DecodeHeap(state, LargeVBRJobsAnswer(30), [](const std::string& b) { return DecodeVBRJobs(b); });
}

// The same answer without spare room after its text, as a string built by other means would be.
void BM_DecodeHeapLargeAnswerUnpadded(benchmark::State& state) {
  std::string body = LargeVBRJobsAnswer(30);
  body.shrink_to_fit();
  DecodeHeap(state, body, [](const std::string& b) { return DecodeVBRJobs(b); });
}

// A cache holds a copy of each record; its heap is the record itself plus its texts.
template <class R>
void HeapPerRecord(benchmark::State& state, const R& record) {
  double requested = 0;
  double usable = 0;
  for (auto _ : state) {
    const std::size_t r0 = requested_bytes.load();
    const std::size_t u0 = usable_bytes.load();
    counting = true;
    auto* copy = new R(record);
    counting = false;
    requested = static_cast<double>(requested_bytes.load() - r0);
    usable = static_cast<double>(usable_bytes.load() - u0);
    benchmark::DoNotOptimize(copy);
    delete copy;
  }
  state.counters["sizeof"] = sizeof(R);
  state.counters["heap_requested"] = requested;
  state.counters["heap_usable"] = usable;
}

void BM_HeapPerVBRJob(benchmark::State& state) {
  HeapPerRecord(state, DecodeVBRJobs(VBRJobsPage())->Data[0]);
}
void BM_HeapPerVBOJob(benchmark::State& state) {
  HeapPerRecord(state, DecodeVBOJobs(VBOJobsPage())->Data[0]);
}

BENCHMARK(BM_DecodeVBRJobs);
BENCHMARK(BM_DecodeVBOJobs);
BENCHMARK(BM_DecodeVBROrganizations);
BENCHMARK(BM_DecodeVBOOrganizations);
BENCHMARK(BM_HeapPerVBRJob)->Iterations(1);
BENCHMARK(BM_DecodeHeapRealPage)->Iterations(20);
BENCHMARK(BM_DecodeHeapLargeAnswer)->Iterations(3);
BENCHMARK(BM_DecodeHeapLargeAnswerUnpadded)->Iterations(3);
BENCHMARK(BM_HeapPerVBOJob)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
