"""A real Prometheus server scrapes Tallisk, once in the text format and once in the delimited
Protocol Buffers format, and reads the job families back through its query API; and every PromQL
expression shipped in deploy/ (alert rules, dashboard) is evaluated against a running Tallisk."""

import json
import os
import tempfile
import time
import urllib.parse

import promql
from harness import (LABEL, SAMPLE, Process, Simulator, Tallisk, check, free_port, http,
                     job_samples, main)


def readme_capacity_sum():
    """The PromQL block of the README's data sets section."""
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    block = text.split("```promql\n", 1)[1].split("```", 1)[0]
    return " ".join(block.split())


README_CAPACITY_SUM = readme_capacity_sum()


def start_prometheus(target_port, protobuf, rule_file=None):
    work = tempfile.mkdtemp(prefix="tallisk-prom-")
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: tallisk
    static_configs:
      - targets: ["127.0.0.1:{target_port}"]
""")
        if rule_file:
            f.write(f"rule_files:\n  - {rule_file}\n")
    port = free_port()
    argv = ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/data",
            f"--web.listen-address=127.0.0.1:{port}"]
    if protobuf:
        # With native histograms on, Prometheus asks for the delimited protobuf format first.
        argv.append("--enable-feature=native-histograms")
    return Process(argv, dict(os.environ)), port


def query(port, expr):
    status, body = try_query(port, expr)
    check(status == 200, f"query {expr}: {status} {body!r}")
    return json.loads(body)["data"]["result"]


def try_query(port, expr):
    url = f"http://127.0.0.1:{port}/api/v1/query?query=" + urllib.parse.quote(expr)
    status, _, body = http(url)
    return status, body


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


def deploy_expressions_hold_data(tallisk_bin, sim_bin, deploy_dir):
    """Each expression must parse and evaluate; each series it selects must exist with the labels
    it matches on; each dashboard query must return data with the labels its legend shows; each
    alert, with its thresholds taken off, must return data. Every miss is reported by name."""
    rules = os.path.join(deploy_dir, "alerts.yml")
    sim = Simulator(sim_bin, extra=["--companies", "8", "--vbo-organizations", "4",
                                    "--vbr-jobs", "300", "--vbo-jobs", "60"])
    # One failing page, so the expressions about failed console requests have something to show.
    status, _, body = sim.control("/_sim/fault", method="POST", body=json.dumps(
        {"path": "infrastructure/backupServers/jobs", "offset": 100, "kind": "status", "status": 500}))
    check(status == 200, f"fault: {status} {body!r}")
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info",
                extra_env={"JOB_METRICS": "true", "EXTRA_METRICS": "all"})
    prom = None
    try:
        t.wait_line(r"Started successfully in", 90)
        prom, prom_port = start_prometheus(port, False, rules)
        # The jobs are listed about 40 s after the start, the data sets' last list a few seconds
        # after the port opens; rates need a few scrapes after that.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            try:
                status, body = try_query(prom_port, "count(veeam_vbr_jobs) and count(veeam_repository_info)")
                if status == 200 and json.loads(body)["data"]["result"]:
                    break
            except OSError:  # Prometheus not listening yet
                pass
            time.sleep(1)
        time.sleep(5)

        problems = []

        def evaluate(where, expr):
            status, body = try_query(prom_port, expr)
            if status != 200:
                problems.append(f"{where}: {expr}\n    does not evaluate: {body.decode()}")
                return None
            return json.loads(body)["data"]["result"]

        def existence(where, expr):
            absent = []
            for missing, selector in promql.existence_checks(expr):
                if any(missing.startswith(a + " has no label") for a in absent):
                    continue  # said already: the series are missing altogether
                if evaluate(where, selector) == []:
                    problems.append(f"{where}: {missing}")
                    if missing.endswith(" has no series"):
                        absent.append(missing[:-len(" has no series")])

        for where, expr, labels in promql.dashboard_queries(
                os.path.join(deploy_dir, "grafana-dashboard.json")):
            existence(where, expr)
            result = evaluate(where, expr)
            if result == []:
                problems.append(f"{where}: returned nothing: {expr}")
            for label in labels:
                if result and not any(label in r["metric"] for r in result):
                    problems.append(f"{where}: no label {label} in the result of {expr}")
        for where, expr, data in promql.alert_queries(rules):
            existence(where, expr)
            evaluate(where, expr)
            if evaluate(where, data) == []:
                problems.append(f"{where}: returned nothing without its thresholds: {data}")

        # The README's sum of capacities counts a scale-out repository once: the extents' own
        # capacities are left out, the scale-out repository's (theirs together) kept.
        readme_sum = evaluate("README scale-out sum", README_CAPACITY_SUM)
        want = {}
        for line in sim.expected_text().splitlines():
            m = SAMPLE.match(line)
            if m and m.group(1) == "veeam_repository_info":
                labels = dict(LABEL.findall(m.group(2)))
                if labels["parent_uid"] == "":
                    want[labels["repository_uid"]] = labels["tenant"]
        sums = {}
        for line in sim.expected_text().splitlines():
            m = SAMPLE.match(line)
            if m and m.group(1) == "veeam_repository_capacity_bytes":
                labels = dict(LABEL.findall(m.group(2)))
                if labels["repository_uid"] in want:
                    sums[labels["tenant"]] = sums.get(labels["tenant"], 0) + float(m.group(3))
        got = {r["metric"].get("tenant", ""): float(r["value"][1]) for r in readme_sum or []}
        check(got == sums, f"README scale-out sum {got}, want {sums}")
        check(any("extent" in l for l in sim.expected_text().splitlines()), "no extent to leave out")

        # Prometheus itself evaluated the rule file.
        status, _, body = http(f"http://127.0.0.1:{prom_port}/api/v1/rules")
        check(status == 200, f"rules API: {status}")
        for group in json.loads(body)["data"]["groups"]:
            for rule in group["rules"]:
                if rule.get("health") != "ok" and rule.get("lastError"):
                    problems.append(f"alert {rule['name']}: Prometheus: {rule['lastError']}")
        check(not problems, f"{len(problems)} problems:\n" + "\n".join(problems))
    finally:
        if prom:
            prom.stop()
        t.stop()
        sim.stop()


if __name__ == "__main__":
    main({"scrape_both_formats": scrape_both_formats,
          "deploy_expressions_hold_data": deploy_expressions_hold_data})
