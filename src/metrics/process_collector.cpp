/*
 * Reports one process' resource use from files under a proc root. The constructor fixes the paths,
 * the page size and the boot time; each Collect then reads the process' current figures, parses
 * them with the helpers above the class and sends them as samples. Sources are handled
 * independently, so an unreadable one costs only the metrics that depend on it. Collect changes no
 * member, and parse failures travel as empty optionals instead of errors.
 */
#include "metrics/process_collector.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "metrics/detail/proc_files.h"

namespace tallisk::metrics {
namespace {

// Divisor from the tick counts in "stat" to seconds: 250 ticks are 2.5 s.
constexpr double kTicksPerSecond = 100;

// Splits at runs of spaces and line feeds, so padding between columns yields no empty fields. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (true) {
    i = text.find_first_not_of(" \n", i);
    if (i == std::string_view::npos) return fields;
    const std::size_t end = text.find_first_of(" \n", i);
    // If the last field runs to the end of the text, `end` is npos and the oversized length is cut
    // by substr.
    fields.push_back(text.substr(i, end - i));
    if (end == std::string_view::npos) return fields;
    i = end;
  }
}

// The line of `text` that starts with `prefix`, without the prefix.
std::optional<std::string_view> LineAfter(std::string_view text, std::string_view prefix) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line feed still counts; `at` then passes the size and the loop ends.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

// The soft limit of a "limits" line: the first column after the name; "unlimited" is 2^64-1.
std::optional<double> SoftLimit(std::string_view limits, std::string_view name) {
  // "Max open files   1024   4096   files" leaves the columns 1024, 4096 and files, of which the
  // first is taken. The name contains spaces itself, so it has to be removed before splitting.
  const auto rest = LineAfter(limits, name);
  if (!rest) return std::nullopt;
  const std::vector<std::string_view> columns = Fields(*rest);
  if (columns.empty()) return std::nullopt;
  if (columns[0] == "unlimited") {
    // A double cannot hold 2^64-1 exactly; the conversion rounds it to 2^64. Both SoftLimit
    // overloads give this same value.
    return static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  }
  const auto value = detail::ParseNumber<std::uint64_t>(columns[0]);
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

struct Stat {
  double cpu_seconds;
  double virtual_bytes;
  double resident_pages;
  double start_ticks;
};

// All five numbers must parse, or none is used, so CPU time and memory figures are sent together
// or not at all.
std::optional<Stat> ParseStat(std::string_view text) {
  const std::optional<detail::StatFields> fields = detail::StatFields::Parse(text);
  if (!fields) return std::nullopt;
  const auto utime = detail::ParseNumber<std::uint64_t>((*fields)[14]);
  const auto stime = detail::ParseNumber<std::uint64_t>((*fields)[15]);
  const auto start = detail::ParseNumber<std::uint64_t>((*fields)[22]);
  const auto vsize = detail::ParseNumber<std::uint64_t>((*fields)[23]);
  // Parsed as signed, unlike the others, because the kernel prints the resident page count as a
  // signed number.
  const auto rss = detail::ParseNumber<std::int64_t>((*fields)[24]);
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  // The values follow the order of Stat's fields. User and system ticks are added first: 150 and
  // 50 give 2 s. Pages and start ticks stay unscaled, as Collect does that.
  return Stat{static_cast<double>(*utime + *stime) / kTicksPerSecond, static_cast<double>(*vsize),
              static_cast<double>(*rss), static_cast<double>(*start)};
}

// The boot time from the system's "stat" file under `root`, in seconds since the epoch.
std::optional<double> BootTime(const std::string& root) {
  const auto text = detail::ReadFileText(root + "/stat");
  if (!text) return std::nullopt;
  // The space in the prefix is part of the match, so what remains is the bare number.
  const auto rest = LineAfter(*text, "btime ");
  if (!rest) return std::nullopt;
  const auto value = detail::ParseNumber<std::uint64_t>(*rest);
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

// A soft limit as the "limits" file shows it: "unlimited" is 2^64-1.
std::optional<double> SoftLimit(int resource) {
  rlimit limit{};
  // A failed call gives no value, which makes Collect leave out both limit metrics.
  if (::getrlimit(resource, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  }
  return static_cast<double>(limit.rlim_cur);
}

class ProcessCollector final : public Collector {
 public:
  // Members are initialised in the order they are declared, so root_ must stay declared before
  // base_, which is built from it. A pid of 0 is resolved here, once; later gatherings keep using
  // the same path.
  explicit ProcessCollector(const ProcessCollectorOptions& options)
      : root_(options.proc_root),
        base_(root_ + "/" + std::to_string(options.pid != 0 ? options.pid : ::getpid())),
        own_limits_(options.proc_root == "/proc" &&
                    (options.pid == 0 || options.pid == ::getpid())),
        page_size_(static_cast<double>(::sysconf(_SC_PAGESIZE))) {
    struct stat st {};
    // Checked only now: a root that becomes a directory later does not enable the collector.
    usable_ = ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (usable_) boot_ = BootTime(root_);
  }

  // Describes all seven metrics even when the root is unusable, because Registry::Register refuses
  // a collector that describes none. A second collector of this kind in the same registry is
  // refused too, as its descriptors have the same identities.
  void Describe(DescSink& sink) const override {
    for (const auto& d : {cpu_, virtual_, resident_, start_, open_fds_, max_fds_, max_vm_}) {
      sink.Send(d);
    }
  }

  void Collect(MetricSink& sink) const override {
    if (!usable_) return;
    if (auto text = detail::ReadFileText(base_ + "/stat")) {
      if (const auto stat = ParseStat(*text)) {
        sink.Send(*cpu_, ValueType::kCounter, stat->cpu_seconds);
        sink.Send(*virtual_, ValueType::kGauge, stat->virtual_bytes);
        sink.Send(*resident_, ValueType::kGauge, stat->resident_pages * page_size_);
        // Without a boot time only the start time is dropped; the other figures from "stat" have
        // already gone out.
        if (boot_) {
          // "stat" gives the start in ticks since boot. A boot time of 1700000000 and 12345 ticks
          // make 1700000123.45.
          sink.Send(*start_, ValueType::kGauge, *boot_ + stat->start_ticks / kTicksPerSecond);
        }
      }
    }
    if (const auto fds = detail::CountDirEntries(base_ + "/fd")) {
      sink.Send(*open_fds_, ValueType::kGauge, static_cast<double>(*fds));
    }
    std::optional<double> files;
    std::optional<double> address;
    if (own_limits_) {
      files = SoftLimit(RLIMIT_NOFILE);
      address = SoftLimit(RLIMIT_AS);
    } else if (const auto limits = detail::ReadFileText(base_ + "/limits")) {
      files = SoftLimit(*limits, "Max open files");
      address = SoftLimit(*limits, "Max address space");
    }
    // The two limits go out as a pair: if either is unknown, neither is sent.
    if (files && address) {
      sink.Send(*max_fds_, ValueType::kGauge, *files);
      sink.Send(*max_vm_, ValueType::kGauge, *address);
    }
  }

 private:
  std::string root_;
  std::string base_;
  // Our own limits are what the "limits" file would show, asked of the kernel without the text.
  bool own_limits_;
  // Bytes per page, which turns the resident page count into bytes.
  double page_size_;
  bool usable_ = false;
  // A process' start time is fixed, so the boot time it counts from is read once, when made; with
  // it the start time needs only the process' own "stat", which every gathering reads anyway.
  std::optional<double> boot_;
  std::shared_ptr<const Desc> cpu_ =
      MustNewDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.");
  std::shared_ptr<const Desc> virtual_ =
      MustNewDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.");
  std::shared_ptr<const Desc> resident_ =
      MustNewDesc("process_resident_memory_bytes", "Resident memory size in bytes.");
  std::shared_ptr<const Desc> start_ = MustNewDesc(
      "process_start_time_seconds", "Start time of the process since unix epoch in seconds.");
  std::shared_ptr<const Desc> open_fds_ =
      MustNewDesc("process_open_fds", "Number of open file descriptors.");
  std::shared_ptr<const Desc> max_fds_ =
      MustNewDesc("process_max_fds", "Maximum number of open file descriptors.");
  std::shared_ptr<const Desc> max_vm_ = MustNewDesc(
      "process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.");
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector(const ProcessCollectorOptions& options) {
  return std::make_shared<ProcessCollector>(options);
}

}  // namespace tallisk::metrics
