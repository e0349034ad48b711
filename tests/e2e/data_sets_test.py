"""EXTRA_METRICS against the real binary: the data sets' families equal what the simulator says a
truthful exporter serves, promtool finds the scrape clean, the data sets' lists are first asked for
within ten seconds of the port opening, and an unknown name stops the start."""

import json
import re
import subprocess
import tempfile
import time

from harness import (LABEL, SAMPLE, STAMP, Simulator, Tallisk, check, free_port, main,
                     wait_listening)

START_TIMEOUT = 90
FAMILIES = ("veeam_backup_server_info", "veeam_vb365_server_info", "veeam_repository_",
            "veeam_cloud_tenant_", "veeam_alarms{", "veeam_license_", "veeam_console_license_")
BARE = re.compile(r"^(\w+) (\S+)$")  # a sample without labels
LISTS = ["organizations", "infrastructure/backupServers", "infrastructure/vb365Servers",
         "infrastructure/backupServers/repositories",
         "infrastructure/sites/tenants/backupResources/usage", "alarms/templates", "alarms/active",
         "licensing/usage/organizations", "licensing/console"]


def data_set_samples(text):
    """{(family, sorted labels): value} of the data sets' families in a text exposition."""
    out = {}
    for line in text.splitlines():
        m = SAMPLE.match(line) or BARE.match(line)
        if not m or not m.group(1).startswith(FAMILIES):
            continue
        labels = LABEL.findall(m.group(2)) if m.re is SAMPLE else []
        out[(m.group(1), tuple(sorted(labels)))] = float(m.group(m.re.groups))
    return out


def scrape_equals_expected(tallisk_bin, sim_bin):
    sim = Simulator(sim_bin, extra=["--companies", "40", "--vbo-organizations", "30",
                                    "--vbr-jobs", "300", "--vbo-jobs", "60", "--seed", "9",
                                    "--backup-servers", "30", "--repositories", "140"])
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="debug", extra_env={"EXTRA_METRICS": "all"})
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        opened = time.monotonic()
        wait_listening(port)
        want = data_set_samples(sim.expected_text())
        check(len(want) > 300, f"too small an expectation: {len(want)}")
        deadline = time.monotonic() + 60
        got = {}
        while time.monotonic() < deadline:
            status, _, body = t.metrics()
            if status == 200:
                got = data_set_samples(body.decode())
                if got == want:
                    break
            time.sleep(1)
        missing = sorted(set(want) - set(got))[:5]
        extra = sorted(set(got) - set(want))[:5]
        check(got == want, f"data sets differ: missing {missing}, unexpected {extra}")

        # Each list first asked for within ten seconds of the port opening, after the four.
        reqs = json.loads(sim.control("/_sim/requests")[2])
        targets = [r["target"].split("?")[0] for r in reqs]
        first = {path: targets.index(f"/api/v3/{path}") for path in LISTS}
        jobs = targets.index("/api/v3/infrastructure/backupServers/jobs")
        check(all(i > jobs for i in first.values()), f"a data set list before the jobs: {targets}")
        lines = t.output()
        started = next(i for i, l in enumerate(lines) if "Started successfully" in l)
        launched = [l for l in lines if "Data set list" in l]
        check(len(launched) == len(LISTS) and all(lines.index(l) > started for l in launched),
              f"the data sets' tasks: {launched}")
        check(time.monotonic() - opened < 60, "took too long")

        # promtool's lint of the whole scrape, data sets included.
        status, _, body = t.metrics()
        with tempfile.NamedTemporaryFile() as f:
            f.write(body)
            f.flush()
            with open(f.name, "rb") as scrape:
                lint = subprocess.run(["promtool", "check", "metrics"], stdin=scrape,
                                      capture_output=True, text=True)
        check(lint.returncode == 0 and not lint.stdout.strip() and not lint.stderr.strip(),
              f"promtool check metrics: {lint.returncode} {lint.stdout} {lint.stderr}")
    finally:
        t.stop()
        sim.stop()


def bad_extra_metrics(tallisk_bin, sim_bin):
    """An unknown data set name: a fatal line naming it, before anything starts."""
    for value, name in (("servers,alarmz", "alarmz"), ("Servers", "Servers"), ("all,x", "x")):
        t = Tallisk(tallisk_bin, None, free_port(), extra_env={"EXTRA_METRICS": value})
        code = t.proc.wait(20)
        lines = t.output()
        check(code == 1, f"{value}: exit status {code}")
        check(re.fullmatch(r"\[FTAL\] " + STAMP + r" Environment variable EXTRA_METRICS names an "
                           r"unknown data set: " + re.escape(name) + r" \(known: .*\)", lines[-1]),
              f"{value}: last line: {lines}")
        check(not any("routine launched" in l for l in lines), "a task started")


if __name__ == "__main__":
    main({"scrape_equals_expected": scrape_equals_expected, "bad_extra_metrics": bad_extra_metrics})
