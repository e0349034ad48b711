"""The whole JOB_METRICS=true scrape of the seeded simulator's inventory against a file in the
repository, so that a renamed family or label, a changed help text or type, or a changed count
shows in review as a diff of that file.

Only Tallisk's own families are compared (`veeam_*`, `tallisk_*`); of those, what depends on time,
on the machine or on the build is normalised (NORMALISED): such a sample keeps its name and labels,
its value (or label value) becomes `_`.

    golden_scrape_test.py check  <tallisk> <console-sim> <golden file>
    golden_scrape_test.py update <tallisk> <console-sim> <golden file>   (`make golden`)
    golden_scrape_test.py normalises
"""

import difflib
import re
import sys

from harness import Simulator, Tallisk, check, free_port, main, scrape_once_listed

START_TIMEOUT = 90
# The inventory: seeded, small enough to read, with every status and both job kinds.
SIMULATOR = ["--companies", "6", "--vbo-organizations", "3", "--vbr-jobs", "40", "--vbo-jobs", "12",
             "--seed", "5"]
OWN = re.compile(r"^(?:# (?:HELP|TYPE) )?(?:veeam|tallisk)_")
SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})? (\S+)$")

# Family → what of its samples varies from run to run: "value", or the label names whose values do.
NORMALISED = {
    # when the run happened and how long it took
    "tallisk_console_request_duration_seconds": "value",  # _bucket, _sum; _count is kept
    "tallisk_inventory_last_success_timestamp_seconds": "value",
    "tallisk_inventory_refresh_duration_seconds": "value",
    "tallisk_login_last_success_timestamp_seconds": "value",
    # the process and the machine
    "tallisk_heap_free_bytes": "value",
    "tallisk_heap_inuse_bytes": "value",
    "tallisk_heap_mapped_bytes": "value",
    "tallisk_threads": "value",  # the I/O pool follows the usable CPUs
    "tallisk_http_scrapes_total": "value",  # how many scrapes the wait for the listings took
    # the connections open at that moment: the wait's last one may not be closed yet
    "tallisk_http_connection_budget_bytes": "value",
    # the build
    "tallisk_build_info": ("compiler", "revision", "version"),
}


def family_of(name):
    for suffix in ("_bucket", "_sum", "_count"):
        if name.endswith(suffix) and name[: -len(suffix)] in NORMALISED:
            return name[: -len(suffix)], suffix
    return name, ""


def normalise(text):
    """The lines of Tallisk's own families, with what varies between runs replaced by `_`."""
    out = []
    for line in text.splitlines():
        if not OWN.match(line):
            continue
        m = SAMPLE.match(line)
        if m:
            name, labels, value = m.group(1), m.group(2) or "", m.group(3)
            family, suffix = family_of(name)
            rule = NORMALISED.get(family)
            if rule == "value" and suffix != "_count":
                value = "_"
            elif isinstance(rule, tuple):
                for label in rule:
                    labels = re.sub(rf'([{{,]{label}=)"(?:[^"\\]|\\.)*"', r'\1"_"', labels)
            line = f"{name}{labels} {value}"
        out.append(line)
    return "\n".join(out) + "\n"


def scrape(tallisk_bin, sim_bin):
    sim = Simulator(sim_bin, extra=SIMULATOR)
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info", extra_env={"JOB_METRICS": "true"})
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        return normalise(scrape_once_listed(t))
    finally:
        t.stop()
        sim.stop()


def check_scrape(tallisk_bin, sim_bin, golden):
    got = scrape(tallisk_bin, sim_bin)
    with open(golden, encoding="utf-8") as f:
        want = f.read()
    diff = "".join(difflib.unified_diff(want.splitlines(True), got.splitlines(True), golden, "scrape"))
    check(not diff, "the scrape differs from the golden file (`make golden` writes it anew when "
                    "the change is meant):\n" + diff)


def update(tallisk_bin, sim_bin, golden):
    with open(golden, "w", encoding="utf-8") as f:
        f.write(scrape(tallisk_bin, sim_bin))
    print(f"wrote {golden}")


def normalises():
    """What varies is blanked and nothing else: a fault here would hide changes or make the
    comparison fail on every run."""
    cases = [
        ("process families dropped", "# HELP process_open_fds x\nprocess_open_fds 3", ""),
        ("a count kept", 'veeam_vbr_jobs{status="Success",tenant="a"} 12',
         'veeam_vbr_jobs{status="Success",tenant="a"} 12'),
        ("help and type kept", "# HELP tallisk_threads Threads.\n# TYPE tallisk_threads gauge",
         "# HELP tallisk_threads Threads.\n# TYPE tallisk_threads gauge"),
        ("a timestamp blanked", 'tallisk_inventory_last_success_timestamp_seconds{inventory="x"} 1.7e9',
         'tallisk_inventory_last_success_timestamp_seconds{inventory="x"} _'),
        ("a histogram's buckets and sum blanked, its count kept",
         'tallisk_console_request_duration_seconds_bucket{request="t",le="0.1"} 1\n'
         'tallisk_console_request_duration_seconds_sum{request="t"} 0.002\n'
         'tallisk_console_request_duration_seconds_count{request="t"} 1',
         'tallisk_console_request_duration_seconds_bucket{request="t",le="0.1"} _\n'
         'tallisk_console_request_duration_seconds_sum{request="t"} _\n'
         'tallisk_console_request_duration_seconds_count{request="t"} 1'),
        ("a build label blanked, the others kept",
         'tallisk_build_info{compiler="gcc-12",revision="5106e6206289",version="0.1.0",x="y"} 1',
         'tallisk_build_info{compiler="_",revision="_",version="_",x="y"} 1'),
        ("a per-job timestamp kept: the simulator's are seeded",
         'veeam_vbo_job_last_run_timestamp_seconds{job_name="a",tenant="b"} 1.717e+09',
         'veeam_vbo_job_last_run_timestamp_seconds{job_name="a",tenant="b"} 1.717e+09'),
    ]
    for what, text, want in cases:
        got = normalise(text).rstrip("\n")
        check(got == want, f"{what}: got {got!r}, want {want!r}")


if __name__ == "__main__":
    main({"check": check_scrape, "update": update, "normalises": normalises})
