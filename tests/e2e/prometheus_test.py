"""A real Prometheus server scrapes Tallisk, once in the text format and once in the delimited
Protocol Buffers format, and reads the job families back through its query API."""

import json
import os
import tempfile
import time
import urllib.parse

from harness import Process, Simulator, Tallisk, check, free_port, http, job_samples, main


def start_prometheus(target_port, protobuf):
    work = tempfile.mkdtemp(prefix="tallisk-prom-")
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: tallisk
    static_configs:
      - targets: ["127.0.0.1:{target_port}"]
""")
    port = free_port()
    argv = ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/data",
            f"--web.listen-address=127.0.0.1:{port}"]
    if protobuf:
        # With native histograms on, Prometheus asks for the delimited protobuf format first.
        argv.append("--enable-feature=native-histograms")
    return Process(argv, dict(os.environ)), port


def query(port, expr):
    url = f"http://127.0.0.1:{port}/api/v1/query?query=" + urllib.parse.quote(expr)
    status, _, body = http(url)
    check(status == 200, f"query {expr}: {status} {body!r}")
    return json.loads(body)["data"]["result"]


def scraped_jobs(port):
    out = {}
    for family in ("veeam_vbr_jobs", "veeam_vbo_jobs"):
        for r in query(port, family):
            m = r["metric"]
            out[(family, m.get("tenant", ""), m.get("status", ""))] = float(r["value"][1])
    return out


def scrape_both_formats(tallisk_bin, sim_bin):
    sim = Simulator(sim_bin, extra=["--companies", "8", "--vbr-jobs", "300", "--vbo-jobs", "60"])
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info")
    proms = []
    try:
        t.wait_line(r"Started successfully in", 90)
        want = job_samples(sim.expected_text())
        check(want, "empty expectation")
        for protobuf in (False, True):
            proms.append(start_prometheus(port, protobuf))
        for proc, prom_port in proms:
            deadline = time.monotonic() + 60
            got = {}
            while time.monotonic() < deadline:
                try:
                    got = scraped_jobs(prom_port)
                except Exception:  # not up yet
                    got = {}
                if got == want:
                    break
                time.sleep(1)
            check(got == want, f"prometheus read back {sorted(got.items())}\nwant {sorted(want.items())}")
            up = query(prom_port, 'up{job="tallisk"}')
            check(up and up[0]["value"][1] == "1", f"up: {up}")
    finally:
        for proc, _ in proms:
            proc.stop()
        t.stop()
        sim.stop()


if __name__ == "__main__":
    main({"scrape_both_formats": scrape_both_formats})
