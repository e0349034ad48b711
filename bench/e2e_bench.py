"""The whole process under a large inventory: time of each first listing, scrape latency (text,
text+gzip, protobuf), scrapes/s with 16 concurrent clients (wrk) and RSS once the caches are full.

usage: e2e_bench.py <tallisk binary> <console-sim binary>
"""

import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Simulator, Tallisk, free_port  # noqa: E402

ACCEPT = {
    "text": {},
    "text+gzip": {"Accept-Encoding": "gzip"},
    "protobuf": {"Accept": "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                           "encoding=delimited"},
}


def timed_get(url, headers):
    req = urllib.request.Request(url, headers=headers)
    start = time.perf_counter()
    with urllib.request.urlopen(req, timeout=60) as r:
        body = r.read()
    return time.perf_counter() - start, len(body)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def main(tallisk_bin, sim_bin):
    sim = Simulator(sim_bin, extra=["--companies", "5000", "--vbo-organizations", "2000",
                                    "--vbr-jobs", "100000", "--vbo-jobs", "20000", "--threads", "1"])
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info")
    url = f"http://127.0.0.1:{port}/metrics"
    try:
        t.wait_line(r"Started successfully in", 120)
        # The VBR jobs list starts at about 40 s; wait until the scrape holds all enabled jobs.
        want = sum(int(l.rsplit(" ", 1)[1]) for l in sim.expected_text().splitlines()
                   if l.startswith("veeam_vbr_jobs"))
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            body = urllib.request.urlopen(url, timeout=60).read().decode()
            got = sum(float(l.rsplit(" ", 1)[1]) for l in body.splitlines() if l.startswith("veeam_vbr_jobs{"))
            if got == want:
                break
            time.sleep(1)
        print(f"caches full at {time.monotonic():.0f}; enabled VBR jobs counted: {want}")
        reqs = __import__("json").loads(sim.control("/_sim/requests")[2])
        print(f"console requests: {len(reqs)}, TCP connections: "
              f"{__import__('json').loads(sim.control('/_sim/stats')[2])['connections']}")

        for name, headers in ACCEPT.items():
            samples = [timed_get(url, headers) for _ in range(60)]
            times = sorted(s[0] for s in samples)
            print(f"scrape {name:10s} median {statistics.median(times)*1000:7.2f} ms   "
                  f"p99 {times[int(len(times)*0.99)-1]*1000:7.2f} ms   body {samples[0][1]} bytes")

        out = subprocess.run(["wrk", "-t2", "-c16", "-d10s", url], capture_output=True, text=True).stdout
        print("wrk 16 connections, text:", re.search(r"Requests/sec:\s+(\S+)", out).group(1), "scrapes/s",
              "| errors:", re.search(r"Socket errors.*|$", out).group(0) or "none")
        print(f"RSS with caches full: {rss_kib(t.proc.pid) / 1024:.1f} MiB")
    finally:
        t.stop()
        sim.stop()


if __name__ == "__main__":
    main(*sys.argv[1:3])
