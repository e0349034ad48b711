"""The whole process against the simulator, at the full inventory and at one tenth of it: scrape
latency (median and p99 for text, text+gzip, protobuf; a fresh connection per scrape, and one
connection kept alive for them all, as Prometheus does), scrapes/s with 16 concurrent clients (wrk,
text and text+gzip; 1,000 clients asking for gzip, with the peak RSS),
redirect and 404 p99 while 16 clients scrape, RSS once the caches are full, peak RSS while they
fill, RSS right after the scrape load and 30 s later, where the loaded RSS lies (smaps), the
scrape cost with JOB_METRICS=true (text, text+gzip, text again after gzip scrapes, and gzip only,
with the RSS after each), and with it the first scrape after a refresh stored something (text, then
text+gzip) and the RSS after each kind (see after_refresh).

usage: e2e_bench.py <tallisk binary> <console-sim binary> [--sizes full,tenth] [--wrk-seconds N]
                    [--no-job-metrics] [--data-sets]

--data-sets measures only EXTRA_METRICS=all against unset, back to back, the simulator serving a
large provider's data sets (200 backup servers, 200 Microsoft 365 servers, 1,000 repositories,
2,000 Cloud Connect usage rows, 2,000 alarms, licence usage of 1,250 organisations: about 5,000
workload rows).

--wrk-seconds (default 60) is how long the 16 scrapers run before the RSS after load is read.
"""

import argparse
import atexit
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Simulator, Tallisk, free_port  # noqa: E402

SIZES = {
    "full": dict(companies=5000, orgs=2000, vbr=100000, vbo=20000),
    "tenth": dict(companies=500, orgs=200, vbr=12000, vbo=2000),
    "tenfold": dict(companies=50000, orgs=20000, vbr=1000000, vbo=200000),
}

ACCEPT = {
    "text": {},
    "text+gzip": {"Accept-Encoding": "gzip"},
    "protobuf": {"Accept": "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                           "encoding=delimited"},
}


BODY_FILE = f"/tmp/e2e_bench_body.{os.getpid()}"
atexit.register(lambda: os.path.exists(BODY_FILE) and os.remove(BODY_FILE))


def curl(url, headers, output):
    argv = ["curl", "-s", "-o", output, "--max-time", "60"]
    for name, value in (headers or {}).items():
        argv += ["-H", f"{name}: {value}"]
    return argv + [url]


def timed_get(url, headers=None):
    """Seconds of one GET as curl times it, from connecting to the last byte, with the body thrown
    away as it arrives: a client in C, as Prometheus' own is compiled, that keeps the body in
    memory, so the figure is Tallisk's and not the bench's (writing a 66 MB body to a file took
    curl three times as long as Tallisk took to send it). Redirects are not followed."""
    argv = curl(url, headers, "/dev/null") + ["-w", "%{time_total}"]
    return float(subprocess.run(argv, capture_output=True, text=True, check=True).stdout)


def keepalive_gets(url, headers, count):
    """Seconds of each of `count` GETs sent one after another by one curl over one kept-alive
    connection, as Prometheus scrapes: the first pays for the connection, the others do not, so it
    is left out. A fresh curl connection alone costs about half a millisecond here, more than a
    small scrape does."""
    argv = ["curl", "-s", "--max-time", "60"]
    for name, value in (headers or {}).items():
        argv += ["-H", f"{name}: {value}"]
    for _ in range(count + 1):
        argv += ["-o", "/dev/null", "-w", "%{time_total}\\n", url]
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    return [float(line) for line in out.split()][1:]


def fetch(url, headers=None):
    """The body of one GET, compressed bodies left compressed (not timed)."""
    subprocess.run(curl(url, headers, BODY_FILE), check=True)
    with open(BODY_FILE, "rb") as f:
        return f.read()


def p99(times):
    times = sorted(times)
    return times[max(0, -(-len(times) * 99 // 100) - 1)]


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(field + r":\s+(\d+)", f.read()).group(1))


def mib(kib):
    return f"{kib / 1024:6.1f} MiB"


def rss(pid):
    """RSS with its private (anonymous) part beside it: the file-backed rest is mostly shared
    library pages, which every other process using those libraries shares."""
    return f"{mib(status_kib(pid, 'VmRSS'))} (anonymous {mib(status_kib(pid, 'RssAnon'))})"


def smaps_breakdown(pid, binary):
    """Resident KiB per kind of mapping: the binary, shared libraries, the main heap, the other
    malloc arenas (64 MiB-aligned reservations), thread stacks (behind a guard page), other
    anonymous memory."""
    maps = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                parts = line.split()
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                maps.append([lo, hi, parts[1], parts[5] if len(parts) > 5 else "", 0])
            elif line.startswith("Rss:"):
                maps[-1][4] = int(line.split()[1])
    kinds = {}
    real = os.path.realpath(binary)
    for i, (lo, hi, perms, path, rss) in enumerate(maps):
        prev = maps[i - 1] if i else None
        if path == real:
            kind = "binary"
        elif path.startswith("/"):
            kind = "library " + os.path.basename(path).split(".so")[0]
        elif path == "[heap]":
            kind = "main arena ([heap])"
        elif path.startswith("["):
            kind = "kernel " + path
        elif lo % (64 << 20) == 0 and hi - lo <= 64 << 20:
            kind = "thread arenas (64 MiB-aligned)"
        elif (prev and prev[1] == lo and prev[2] == "---p" and not prev[3]
              and prev[1] - prev[0] <= 64 << 10 and hi - lo >= 256 << 10):
            kind = "thread stacks"
        else:
            kind = "other anonymous (large blocks, mmap)"
        kinds[kind] = kinds.get(kind, 0) + rss
    threads = len(os.listdir(f"/proc/{pid}/task"))
    return kinds, threads


def wrk(url, seconds, connections=16, headers=None):
    argv = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "30s"]
    for name, value in (headers or {}).items():
        argv += ["-H", f"{name}: {value}"]
    out = subprocess.run(argv + [url], capture_output=True, text=True).stdout
    rate = re.search(r"Requests/sec:\s+(\S+)", out)
    errors = re.search(r"Socket errors.*|Non-2xx.*", out)
    return (float(rate.group(1)) if rate else 0.0), (errors.group(0) if errors else "none")


def crowd(url, pid, seconds, connections=1000):
    """1000 scrapers asking for gzip, as Prometheus does: scrapes/s, one compressed scrape timed
    during the load, and the peak RSS and anonymous memory sampled every 50 ms."""
    peaks = [0, 0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peaks[0] = max(peaks[0], status_kib(pid, "VmRSS"))
            peaks[1] = max(peaks[1], status_kib(pid, "RssAnon"))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    took = []
    timer = threading.Timer(seconds / 2, lambda: took.append(timed_get(url, ACCEPT["text+gzip"])))
    timer.start()
    rate, errors = wrk(url, seconds, connections, ACCEPT["text+gzip"])
    timer.join()
    stop.set()
    sampler.join()
    return rate, errors, (took[0] if took else float("nan")), peaks[0], peaks[1]


def wait_full(url, sim, timeout=600):
    """Until the scrape holds every enabled job the simulator counts; returns the seconds waited."""
    want = {}
    for line in sim.expected_text().splitlines():
        fam = line.split("{", 1)[0]
        if fam in ("veeam_vbr_jobs", "veeam_vbo_jobs"):
            want[fam] = want.get(fam, 0) + int(line.rsplit(" ", 1)[1])
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        body = urllib.request.urlopen(url, timeout=60).read().decode()
        got = {}
        for l in body.splitlines():
            fam = l.split("{", 1)[0]
            if fam in want:
                got[fam] = got.get(fam, 0) + float(l.rsplit(" ", 1)[1])
        if got == want:
            return time.monotonic() - start, want
        time.sleep(0.5)
    raise SystemExit(f"caches never filled: want {want}, got {got}")


def start(tallisk_bin, sim_bin, size, job_metrics):
    s = SIZES[size]
    sim = Simulator(sim_bin, extra=["--companies", str(s["companies"]), "--vbo-organizations",
                                    str(s["orgs"]), "--vbr-jobs", str(s["vbr"]), "--vbo-jobs",
                                    str(s["vbo"]), "--threads", "1"])
    port = free_port()
    env = {"JOB_METRICS": "true"} if job_metrics else {}
    t = Tallisk(tallisk_bin, sim, port, level="info", extra_env=env)
    t.wait_line(r"Started successfully in", 120)
    return sim, t, port


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
SPEED = 60  # Tallisk's 20-minute jobs timer fires every 20 s real
PAGE_DELAY_MS = 10  # a VBR jobs run of 1,000 pages then lasts over 10 s real
# Every 5 s real, 1% of the jobs change status (and nothing else changes), so every range of
# entries a run stores holds changed records, as when jobs ran since the last refresh.
CHURN_EVERY_MS = 5000
CHURN_STATUSES = 1
CHURN_OFF = ("jobs-removed", "jobs-added", "jobs-recreated", "enabled-toggled",
             "organizations-removed", "organizations-added", "organizations-recreated",
             "organizations-renamed")


def sim_requests(sim):
    return json.loads(sim.control("/_sim/stats")[2])["requests"]


def after_refresh(tallisk_bin, sim_bin, size, scrapes=12):
    """With JOB_METRICS=true, each scrape that follows pages a refresh stored: Tallisk's clock runs
    SPEED times faster (libfaketime), so its jobs runs come every 20 s real, and every VBR jobs page
    is answered PAGE_DELAY_MS late, so a run stores its pages over several seconds, as a console
    does over minutes; the simulator changes job statuses meanwhile (CHURN_*). Once the caches
    are full and a text and a gzip scrape are warm, one scrape every second, timed whenever the
    simulator answered list pages since the one before, text first and then text+gzip; the median
    and the slowest of those, and the RSS after each kind."""
    if not os.path.exists(FAKETIME):
        print(f"[{size}] after a refresh: skipped, {FAKETIME} is missing (apt-get install faketime)")
        return
    s = SIZES[size]
    # Without churn a run brings back the very records it stored before, and nothing changes.
    churn = ["--churn-every", str(CHURN_EVERY_MS), "--churn-rate",
             f"statuses-changed={CHURN_STATUSES}"]
    churn += [arg for name in CHURN_OFF for arg in ("--churn-rate", f"{name}=0")]
    sim = Simulator(sim_bin, extra=["--companies", str(s["companies"]), "--vbo-organizations",
                                    str(s["orgs"]), "--vbr-jobs", str(s["vbr"]), "--vbo-jobs",
                                    str(s["vbo"]), "--threads", "1"] + churn)
    port = free_port()
    env = {"JOB_METRICS": "true", "LD_PRELOAD": FAKETIME, "FAKETIME": f"+0 x{SPEED}"}
    t = Tallisk(tallisk_bin, sim, port, level="info", extra_env=env)
    url = f"http://127.0.0.1:{port}/metrics"
    try:
        t.wait_line(r"Started successfully in", 120)
        wait_full(url, sim)
        timed_get(url)
        timed_get(url, ACCEPT["text+gzip"])
        sim.control("/_sim/fault", "POST", json.dumps({
            "path": "infrastructure/backupServers/jobs", "times": -1, "kind": "delay",
            "delayMs": PAGE_DELAY_MS}).encode())
        for name in ("text", "text+gzip"):
            took = []
            seen = sim_requests(sim)
            deadline = time.monotonic() + 120
            while len(took) < scrapes and time.monotonic() < deadline:
                time.sleep(1)
                now = sim_requests(sim)
                if now == seen:
                    timed_get(url, ACCEPT[name])  # keeps the reused state as a scraper would
                    continue
                took.append(timed_get(url, ACCEPT[name]))
                seen = sim_requests(sim)
            if not took:
                print(f"[{size}] JOB_METRICS=true after a refresh stored pages, {name}: no run seen")
                continue
            print(f"[{size}] JOB_METRICS=true first scrape after a refresh stored pages, {name:9s}: "
                  f"median {statistics.median(took)*1000:7.1f} ms   max {max(took)*1000:7.1f} ms"
                  f"   ({len(took)} scrapes)   RSS after {rss(t.proc.pid)}")
    finally:
        t.stop()
        sim.stop()


def gzip_only(tallisk_bin, sim_bin, size, scrapes=21):
    """With JOB_METRICS=true, scraped as Prometheus does, with gzip only once the caches are full
    (the filling is watched with plain scrapes): the RSS after that."""
    sim, t, port = start(tallisk_bin, sim_bin, size, True)
    url = f"http://127.0.0.1:{port}/metrics"
    try:
        wait_full(url, sim)
        times = [timed_get(url, ACCEPT["text+gzip"]) for _ in range(scrapes)]
        print(f"[{size}] JOB_METRICS=true gzip only: median {statistics.median(times)*1000:7.2f} ms"
              f"   RSS after {scrapes} scrapes {rss(t.proc.pid)}")
    finally:
        t.stop()
        sim.stop()


def run_size(tallisk_bin, sim_bin, size, wrk_seconds, job_metrics):
    sim, t, port = start(tallisk_bin, sim_bin, size, False)
    base = f"http://127.0.0.1:{port}"
    url = base + "/metrics"
    pid = t.proc.pid
    result = {}
    try:
        waited, want = wait_full(url, sim)
        time.sleep(2)  # let the last run hand back its memory
        result["rss_loaded"] = status_kib(pid, "VmRSS")
        result["rss_peak_fill"] = status_kib(pid, "VmHWM")
        print(f"[{size}] caches full {waited:.0f}s after start; enabled jobs {want}")
        print(f"[{size}] RSS loaded {mib(result['rss_loaded'])} (anonymous "
              f"{mib(status_kib(pid, 'RssAnon'))}, file-backed {mib(status_kib(pid, 'RssFile'))})   "
              f"peak while filling {mib(result['rss_peak_fill'])}")
        kinds, threads = smaps_breakdown(pid, tallisk_bin)
        libs = sum(v for k, v in kinds.items() if k.startswith("library "))
        print(f"[{size}] loaded RSS by mapping ({threads} threads; shared libraries {mib(libs)} in all):")
        for kind, kib in sorted(kinds.items(), key=lambda kv: -kv[1]):
            if kib >= 100:
                print(f"[{size}]     {kind:40s} {mib(kib)}")

        for name, headers in ACCEPT.items():
            body = fetch(url, headers)  # also warms
            times = [timed_get(url, headers) for _ in range(60)]
            result[f"scrape_{name}"] = statistics.median(times)
            print(f"[{size}] scrape {name:10s} median {statistics.median(times)*1000:7.2f} ms   "
                  f"p99 {p99(times)*1000:7.2f} ms   body {len(body)} bytes")
            times = keepalive_gets(url, headers, 200)
            result[f"keepalive_{name}"] = statistics.median(times)
            print(f"[{size}] scrape {name:10s} kept-alive median {statistics.median(times)*1000:7.2f} ms"
                  f"   p99 {p99(times)*1000:7.2f} ms   (one connection, {len(times)} scrapes)")

        # Other requests while 16 clients scrape without pause.
        stop = threading.Event()
        side = {"/": [], "/nothing-here": []}

        def probe():
            while not stop.is_set():
                for path in side:
                    side[path].append(timed_get(base + path))
                time.sleep(0.05)

        prober = threading.Thread(target=probe)
        prober.start()
        rate, errors = wrk(url, wrk_seconds)
        stop.set()
        prober.join()
        result["wrk"] = rate
        print(f"[{size}] wrk 16 connections {wrk_seconds}s, text: {rate:.1f} scrapes/s | errors: {errors}")
        for path, times in side.items():
            print(f"[{size}] GET {path:14s} under scrape load: median {statistics.median(times)*1000:7.2f} ms"
                  f"   p99 {p99(times)*1000:7.2f} ms   ({len(times)} requests)")
        rate, errors = wrk(url, wrk_seconds, headers=ACCEPT["text+gzip"])
        result["wrk_gzip"] = rate
        print(f"[{size}] wrk 16 connections {wrk_seconds}s, text+gzip: {rate:.1f} scrapes/s | errors: {errors}")
        rate, errors, took, peak, peak_anon = crowd(url, pid, wrk_seconds)
        print(f"[{size}] wrk 1000 connections {wrk_seconds}s, text+gzip: {rate:.1f} scrapes/s | errors: "
              f"{errors} | a scrape during it {took*1000:.0f} ms | peak RSS {mib(peak)} "
              f"(anonymous {mib(peak_anon)})")
        result["rss_after_load"] = status_kib(pid, "VmRSS")
        print(f"[{size}] RSS right after the scrape load {rss(pid)}   "
              f"peak so far {mib(status_kib(pid, 'VmHWM'))}")
        time.sleep(30)
        print(f"[{size}] RSS 30 s later {rss(pid)}")
    finally:
        t.stop()
        sim.stop()

    if job_metrics:
        sim, t, port = start(tallisk_bin, sim_bin, size, True)
        url = f"http://127.0.0.1:{port}/metrics"
        try:
            wait_full(url, sim)
            body = fetch(url).decode()  # also warms
            times = [timed_get(url) for _ in range(40)]
            series = sum(1 for l in body.splitlines() if l and not l.startswith("#"))
            jobs = sum(1 for l in body.splitlines() if l.startswith(("veeam_vbr_job_", "veeam_vbo_job_")))
            med = statistics.median(times)
            print(f"[{size}] JOB_METRICS=true: text median {med*1000:7.2f} ms   p99 {p99(times)*1000:7.2f} ms"
                  f"   body {len(body)} bytes   series {series} (per-job {jobs})")
            if jobs:
                extra = (med - result["scrape_text"]) / jobs * 1e9
                print(f"[{size}] JOB_METRICS=true: {med / series * 1e9:6.0f} ns per series overall, "
                      f"{extra:6.0f} ns per added per-job series   RSS {rss(t.proc.pid)}")
            gzip = ACCEPT["text+gzip"]
            start_gzip = time.monotonic()
            timed_get(url, gzip)  # compresses the kept text once
            first = time.monotonic() - start_gzip
            times = [timed_get(url, gzip) for _ in range(20)]
            print(f"[{size}] JOB_METRICS=true: text+gzip first {first*1000:7.0f} ms, then median "
                  f"{statistics.median(times)*1000:7.2f} ms   p99 {p99(times)*1000:7.2f} ms   "
                  f"RSS {rss(t.proc.pid)}")
            # Gzip scrapes in a row let the plain per-job text go; a text scrape then makes it again.
            first = timed_get(url)
            times = []
            for _ in range(10):
                timed_get(url, gzip)
                timed_get(url, gzip)
                times.append(timed_get(url))
            print(f"[{size}] JOB_METRICS=true: text after the gzip scrapes first {first*1000:7.0f} ms,"
                  f" after two gzip scrapes each median {statistics.median(times)*1000:7.2f} ms   "
                  f"RSS {rss(t.proc.pid)}")
        finally:
            t.stop()
            sim.stop()
        gzip_only(tallisk_bin, sim_bin, size)
        after_refresh(tallisk_bin, sim_bin, size)


# The data sets of a large provider, served by the simulator whether Tallisk reads them or not.
DATA_SETS = ["--backup-servers", "200", "--vb365-servers", "200", "--repositories", "1000",
             "--cloud-rows", "2000", "--alarms", "2000", "--license-rows", "1250"]
DATA_SET_FAMILIES = ("veeam_backup_server_info", "veeam_vb365_server_info", "veeam_repository_",
                     "veeam_cloud_tenant_", "veeam_alarms{", "veeam_license_",
                     "veeam_console_license_")


def data_sets_cost(tallisk_bin, sim_bin, size, scrapes=60):
    """EXTRA_METRICS unset, then all, back to back at the same inventory and data sets: once the
    caches are full (the data sets too), the loaded RSS and the median of each kind of scrape."""
    s = SIZES[size]
    results = {}
    for setting in ("", "all"):
        sim = Simulator(sim_bin, extra=["--companies", str(s["companies"]), "--vbo-organizations",
                                        str(s["orgs"]), "--vbr-jobs", str(s["vbr"]), "--vbo-jobs",
                                        str(s["vbo"]), "--threads", "1"] + DATA_SETS)
        port = free_port()
        t = Tallisk(tallisk_bin, sim, port, level="info",
                    extra_env={"EXTRA_METRICS": setting} if setting else {})
        url = f"http://127.0.0.1:{port}/metrics"
        try:
            t.wait_line(r"Started successfully in", 120)
            wait_full(url, sim)
            if setting:
                want = sum(1 for l in sim.expected_text().splitlines()
                           if l.startswith(DATA_SET_FAMILIES))
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:
                    body = urllib.request.urlopen(url, timeout=60).read().decode()
                    got = sum(1 for l in body.splitlines() if l.startswith(DATA_SET_FAMILIES))
                    if got == want:
                        break
                    time.sleep(0.5)
                print(f"[{size}] EXTRA_METRICS=all: {got} data set series (the simulator: {want})")
            time.sleep(2)  # let the last run hand back its memory
            row = {"rss": status_kib(t.proc.pid, "VmRSS")}
            for name, headers in ACCEPT.items():
                fetch(url, headers)
                row[name] = statistics.median(timed_get(url, headers) for _ in range(scrapes))
            results[setting or "none"] = row
            print(f"[{size}] EXTRA_METRICS={setting or '(unset)':5s} RSS loaded {mib(row['rss'])}   "
                  + "   ".join(f"{n} median {row[n]*1000:6.2f} ms" for n in ACCEPT))
        finally:
            t.stop()
            sim.stop()
    none, all_ = results["none"], results["all"]
    print(f"[{size}] EXTRA_METRICS=all against unset: RSS {(all_['rss'] - none['rss']) / 1024:+.1f} MiB"
          "   " + "   ".join(f"{n} x{all_[n] / none[n]:.2f}" for n in ACCEPT))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tallisk")
    ap.add_argument("sim")
    ap.add_argument("--sizes", default="full,tenth")
    ap.add_argument("--wrk-seconds", type=int, default=60)
    ap.add_argument("--no-job-metrics", action="store_true")
    ap.add_argument("--data-sets", action="store_true",
                    help="only EXTRA_METRICS=all against unset, with a large provider's data sets")
    a = ap.parse_args()
    for size in a.sizes.split(","):
        if a.data_sets:
            data_sets_cost(a.tallisk, a.sim, size)
            continue
        run_size(a.tallisk, a.sim, size, a.wrk_seconds, not a.no_job_metrics)


if __name__ == "__main__":
    main()
