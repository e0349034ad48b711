/*
 * Reports the process's thread count, the allocator's heap totals and a constant build-info
 * sample. Descriptors are made once with the collector; Describe announces them at registration,
 * and Collect reads fresh figures from /proc and glibc at each call. Version and commit come from
 * macros the build may define, the compiler from its predefined ones.
 */
#include "metrics/runtime_collector.h"

#include <malloc.h>

#include <cstdint>

#include "metrics/detail/proc_files.h"

#ifndef TALLISK_VERSION
#define TALLISK_VERSION "unknown"
#endif
#ifndef TALLISK_COMMIT
#define TALLISK_COMMIT "unknown"
#endif

// Two levels, so that the argument is expanded before # quotes it: STR2 alone would give
// "__GNUC__" rather than its number.
#define TALLISK_STR2(x) #x
#define TALLISK_STR(x) TALLISK_STR2(x)
#if defined(__clang__)
// Tested first because clang defines __GNUC__ too.
#define TALLISK_COMPILER                                                                  \
  "clang-" TALLISK_STR(__clang_major__) "." TALLISK_STR(__clang_minor__) "." TALLISK_STR( \
      __clang_patchlevel__)
#elif defined(__GNUC__)
#define TALLISK_COMPILER \
  "gcc-" TALLISK_STR(__GNUC__) "." TALLISK_STR(__GNUC_MINOR__) "." TALLISK_STR(__GNUC_PATCHLEVEL__)
#else
#define TALLISK_COMPILER "unknown"
#endif

namespace tallisk::metrics {
namespace {

class RuntimeCollector final : public Collector {
 public:
  // Must list every descriptor Collect sends, as a sample with an unregistered one fails the whole
  // gathering.
  void Describe(DescSink& sink) const override {
    for (const auto& d : {threads_, heap_inuse_, heap_mapped_, heap_free_, build_info_}) {
      sink.Send(d);
    }
  }

  // If the stat file can't be read or parsed, only the thread sample is left out.
  void Collect(MetricSink& sink) const override {
    // The "stat" file counts the threads itself: cheaper than listing the "task" directory.
    if (const auto text = detail::ReadFileText("/proc/self/stat")) {
      if (const auto fields = detail::StatFields::Parse(*text)) {
        if (const auto threads = detail::ParseNumber<std::int64_t>((*fields)[20])) {
          sink.Send(*threads_, ValueType::kGauge, static_cast<double>(*threads));
        }
      }
    }
    const struct mallinfo2 heap = ::mallinfo2();  // sums every arena of the allocator
    // Blocks given their own mmap count in hblkhd, not in uordblks. With arena 10, uordblks 7,
    // fordblks 3 and hblkhd 5, in use is 12, mapped 15 and free 3.
    sink.Send(*heap_inuse_, ValueType::kGauge, static_cast<double>(heap.uordblks + heap.hblkhd));
    sink.Send(*heap_mapped_, ValueType::kGauge, static_cast<double>(heap.arena + heap.hblkhd));
    sink.Send(*heap_free_, ValueType::kGauge, static_cast<double>(heap.fordblks));
    sink.Send(*build_info_, ValueType::kGauge, 1,
              {TALLISK_VERSION, TALLISK_COMPILER, TALLISK_COMMIT});
  }

 private:
  std::shared_ptr<const Desc> threads_ =
      MustNewDesc("tallisk_threads", "Number of operating system threads of the process.");
  std::shared_ptr<const Desc> heap_inuse_ =
      MustNewDesc("tallisk_heap_inuse_bytes", "Bytes of heap memory in use by allocated objects.");
  std::shared_ptr<const Desc> heap_mapped_ = MustNewDesc(
      "tallisk_heap_mapped_bytes", "Bytes of memory the allocator obtained from the system.");
  std::shared_ptr<const Desc> heap_free_ =
      MustNewDesc("tallisk_heap_free_bytes", "Bytes the allocator holds without handing them out.");
  // Collect passes the label values in this order.
  std::shared_ptr<const Desc> build_info_ = MustNewDesc(
      "tallisk_build_info",
      "Version of tallisk, the compiler it was built with and the commit built; always 1.",
      {"version", "compiler", "revision"});
};

}  // namespace

std::shared_ptr<Collector> NewRuntimeCollector() { return std::make_shared<RuntimeCollector>(); }

}  // namespace tallisk::metrics
