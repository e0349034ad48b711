"""End-to-end scenarios of the real binary with its real start timing (about fifty seconds)."""

import gzip
import json
import os
import re
import socket
import sys
import time
from http.client import HTTPConnection

from harness import (LABEL, SAMPLE, STAMP, Simulator, Tallisk, check, free_port, http, job_samples,
                     main, series, wait_listening)

START_TIMEOUT = 90


def wait_for_jobs(tallisk, want, timeout=60):
    wait_listening(tallisk.port)
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        status, _, body = tallisk.metrics()
        if status == 200:
            got = job_samples(body.decode())
            if got == want:
                return got
        time.sleep(1)
    raise AssertionError(f"job samples never matched\nwant {sorted(want.items())}\ngot  {sorted((got or {}).items())}")


def full_run(tallisk_bin, sim_bin):
    """Start sequence, counts after the listings, the HTTP surface, and a console that goes away."""
    sim = Simulator(sim_bin, extra=["--companies", "30", "--vbo-organizations", "12",
                                    "--vbr-jobs", "1234", "--vbo-jobs", "321", "--seed", "7"])
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port)
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        want = job_samples(sim.expected_text())
        check(len(want) > 4, f"the inventory should give several series: {want}")
        check(any(k[0] == "veeam_vbo_jobs" for k in want), "no VBO series expected")
        wait_for_jobs(t, want)

        lines = t.output()
        expected = [
            (r"\[INFO\]", r"\.env file not exist, skipping it"),
            (r"\[DBUG\]", r"Tallisk initialized in \d+(\.\d+)?(ms|µs|s)"),
            (r"\[DBUG\]", r"Login routine launched, waiting 10s\.\.\."),
            (r"\[DBUG\]", r"VBO Organizations routine launched, waiting 10s\.\.\."),
            (r"\[DBUG\]", r"VBR Organizations routine launched, waiting 10s\.\.\."),
            (r"\[DBUG\]", r"VBO Jobs routine launched, waiting 10s\.\.\."),
            (r"\[DBUG\]", r"VBR Jobs routine launched, waiting 10s\.\.\."),
            (r"\[DBUG\]", r"Starting Web Server\.\.\."),
            (r"\[INFO\]", r"Started successfully in (\d+)\.?\d*s and listen on port " + str(port) + r"\.\.\."),
        ]
        check(len(lines) >= len(expected), f"too few lines: {lines}")
        for line, (title, text) in zip(lines, expected):
            check(re.fullmatch(title + " " + STAMP + " " + text, line), f"line {line!r} is not {text!r}")
        secs = int(re.search(r"Started successfully in (\d+)", lines[8]).group(1))
        check(49 <= secs <= 60, f"start took {secs}s, expected about 50s")
        check(not any("sim-pass" in l for l in lines), "the password reached the log")

        # The console saw the password grant first, then the first page of each list in the
        # order the tasks start: Office 365 organisations, companies, VBO jobs, VBR jobs.
        reqs = json.loads(sim.control("/_sim/requests")[2])
        check(reqs[0]["method"] == "POST" and reqs[0]["target"] == "/api/v3/token",
              f"first request: {reqs[0]}")
        targets = [r["target"] for r in reqs]
        lists = ["infrastructure/vb365Servers/organizations", "organizations/companies",
                 "infrastructure/vb365Servers/organizations/jobs", "infrastructure/backupServers/jobs"]
        first_pages = [f"/api/v3/{path}?limit=100&offset=0" for path in lists]
        listed = [target for target in targets if target in first_pages]
        check(sorted(set(listed), key=listed.index) == first_pages, f"first listings: {targets}")
        # Without EXTRA_METRICS nothing but the four lists and the token is asked for.
        asked = {target.split("?")[0] for target in targets}
        check(asked == {"/api/v3/token"} | {f"/api/v3/{path}" for path in lists},
              f"asked for more than the four lists: {sorted(asked)}")

        # The HTTP surface.
        status, headers, body = t.metrics("/")
        check(status == 308 and headers.get("Location") == "/metrics" and len(body) == 44,
              f"redirect: {status} {headers} {body!r}")
        status, headers, body = t.metrics("/metrics/")
        check(status == 404 and body == b"404 page not found\n", f"404: {status} {body!r}")
        status, headers, body = t.metrics("/metrics", headers={"Accept-Encoding": "gzip"})
        check(status == 200 and headers.get("Content-Encoding") == "gzip", f"gzip: {headers}")
        status, _, body = t.metrics()
        text = body.decode()
        for family in ("process_cpu_seconds_total", "process_resident_memory_bytes",
                       "process_open_fds", "process_start_time_seconds"):
            check(f"\n{family} " in text, f"{family} missing")

        # The console goes away: the last known counts keep being served.
        sim.control("/_sim/down?mode=refuse", method="POST")
        time.sleep(2)
        status, _, body = t.metrics()
        check(status == 200 and job_samples(body.decode()) == want, "counts changed after the console left")
        check(t.proc.poll() is None, "tallisk ended")
    finally:
        t.stop()
        sim.stop()


def add_fault(sim, **fault):
    status, _, body = sim.control("/_sim/fault", method="POST", body=json.dumps(fault))
    check(status == 200, f"fault {fault}: {status} {body!r}")


def freshness(tallisk_bin, sim_bin):
    """The probes, and the self-metrics telling how each inventory's first run went."""
    sim = Simulator(sim_bin, extra=["--companies", "30", "--vbo-organizations", "12",
                                    "--vbr-jobs", "150", "--vbo-jobs", "321", "--seed", "11"])
    # The first page of the VBR jobs answers 20 s late, so their first run, started about 40 s
    # in, ends after the port opens at about 50 s. The second of the four VBO jobs pages fails
    # every time it is asked (three times, 5 s apart).
    add_fault(sim, path="infrastructure/backupServers/jobs", offset=0, kind="delay", delayMs=20000)
    add_fault(sim, path="infrastructure/vb365Servers/organizations/jobs", offset=100,
              kind="status", status=500, times=-1)
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info")
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        wait_listening(port)
        status, headers, body = t.metrics("/-/ready")
        check((status, body) == (503, b"Not ready: waiting for the first listing of vbr_jobs\n"),
              f"ready before the VBR jobs: {status} {body!r}")
        early = series(t.metrics()[2].decode())
        check(early.get('tallisk_inventory_refreshes_total{inventory="vbr_jobs",result="complete"}') == "0"
              and 'tallisk_inventory_last_success_timestamp_seconds{inventory="vbr_jobs"}' not in early,
              f"VBR jobs before their first run ended: {early}")
        # The run in progress shows its start; no half-listed family is served meanwhile.
        started = float(early.get('tallisk_inventory_run_started_timestamp_seconds{inventory="vbr_jobs"}', "0"))
        check(time.time() - 60 < started <= time.time(), f"VBR jobs run started at {started}")
        check(not any(k.startswith("veeam_vbr_jobs{") for k in early),
              "veeam_vbr_jobs served before the VBR jobs' first run ended")

        status, headers, body = t.metrics("/-/healthy")
        check((status, body, headers.get("Content-Type")) == (200, b"OK\n", "text/plain; charset=utf-8"),
              f"healthy: {status} {headers} {body!r}")
        status, headers, body = http(f"http://127.0.0.1:{port}/-/healthy", method="HEAD")
        check((status, body, headers.get("Content-Length")) == (200, b"", "3"),
              f"HEAD healthy: {status} {headers} {body!r}")

        deadline = time.monotonic() + 60
        while (status := t.metrics("/-/ready")[0]) != 200 and time.monotonic() < deadline:
            time.sleep(1)
        check(status == 200, f"never ready: {status}")

        got = series(t.metrics()[2].decode())
        want = {
            'tallisk_inventory_records{inventory="companies"}': "30",
            'tallisk_inventory_records{inventory="vbo_organizations"}': "12",
            'tallisk_inventory_records{inventory="vbr_jobs"}': "150",
            'tallisk_inventory_records{inventory="vbo_jobs"}': "221",  # 321 less the bad page
        }
        for inventory, result in (("companies", "complete"), ("vbo_organizations", "complete"),
                                  ("vbr_jobs", "complete"), ("vbo_jobs", "partial")):
            for r in ("complete", "partial", "failed"):
                want[f'tallisk_inventory_refreshes_total{{inventory="{inventory}",result="{r}"}}'] = \
                    "1" if r == result else "0"
        for name, value in want.items():
            check(got.get(name) == value, f"{name} is {got.get(name)}, want {value}")
        now = time.time()
        for inventory in ("companies", "vbo_organizations", "vbr_jobs"):
            stamp = float(got[f'tallisk_inventory_last_success_timestamp_seconds{{inventory="{inventory}"}}'])
            check(now - 120 < stamp <= now, f"{inventory} last success at {stamp}, now {now}")
        check('tallisk_inventory_last_success_timestamp_seconds{inventory="vbo_jobs"}' not in got,
              "a partial run counted as a success")
        for name, value in {
                'tallisk_inventory_listed_records{inventory="vbo_jobs"}': "321",
                'tallisk_inventory_failed_pages{inventory="vbo_jobs"}': "1",
                'tallisk_inventory_failed_pages{inventory="vbr_jobs"}': "0",
                'tallisk_inventory_run_started_timestamp_seconds{inventory="vbr_jobs"}': "0",
                'tallisk_inventory_evictions_total{inventory="vbo_jobs"}': "0"}.items():
            check(got.get(name) == value, f"{name} is {got.get(name)}, want {value}")
        took = float(got['tallisk_inventory_refresh_duration_seconds{inventory="vbr_jobs"}'])
        check(20 <= took < 40, f"the delayed VBR jobs run took {took}s")
    finally:
        t.stop()
        sim.stop()


def job_metrics(tallisk_bin, sim_bin):
    """JOB_METRICS=true: one status series per counted job, summing by tenant and status to the
    counts the simulator expects; times only where the console gave one."""
    sim = Simulator(sim_bin, extra=["--companies", "20", "--vbo-organizations", "8",
                                    "--vbr-jobs", "600", "--vbo-jobs", "150", "--seed", "11"])
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info", extra_env={"JOB_METRICS": "true"})
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        want = job_samples(sim.expected_text())
        wait_for_jobs(t, want)
        status, _, body = t.metrics()
        # Compressed, the kept per-job text is spliced in whole: one valid gzip member, same lines.
        _, headers, packed = t.metrics(headers={"Accept-Encoding": "gzip"})
        check(dict(headers).get("Content-Encoding") == "gzip", f"not compressed: {headers}")
        per_job = lambda text: [l for l in text.splitlines() if l.startswith(b"veeam_")]
        check(per_job(gzip.decompress(packed)) == per_job(body), "the gzip body differs")
        summed, uids, timed = {}, {}, {}
        for line in body.decode().splitlines():
            m = SAMPLE.match(line)
            if not m or not m.group(1).startswith(("veeam_vbr_job_", "veeam_vbo_job_")):
                continue
            family, labels = m.group(1), dict(LABEL.findall(m.group(2)))
            check(set(labels) >= {"tenant", "job_name", "job_uid"} and "job" not in labels, line)
            if family.endswith("_job_status"):
                check(float(m.group(3)) == 1, line)
                counts = family.replace("_job_status", "_jobs")
                # The counts cut a name holding "|#|" at its first occurrence; do the same here.
                tenant, _, rest = (labels["tenant"] + "|#|" + labels["status"]).partition("|#|")
                summed[(counts, tenant, rest)] = summed.get((counts, tenant, rest), 0) + 1
                uids.setdefault(family, []).append(labels["job_uid"])
            else:
                timed.setdefault(family, []).append(labels["job_uid"])
        check(summed == want, f"per-job status does not sum to the counts:\n{sorted(summed.items())}\n"
                              f"{sorted(want.items())}")
        for family, listed in uids.items():
            check(len(listed) == len(set(listed)), f"{family}: a job twice")
        vbr = set(uids["veeam_vbr_job_status"])
        check(set(timed["veeam_vbr_job_last_duration_seconds"]) == vbr, "a VBR job without duration")
        check(set(timed["veeam_vbr_job_transferred_bytes"]) == vbr, "a VBR job without bytes")
        for family in ("veeam_vbr_job_last_run_timestamp_seconds",
                       "veeam_vbo_job_last_run_timestamp_seconds",
                       "veeam_vbo_job_next_run_timestamp_seconds"):
            check(set(timed.get(family, [])) <= vbr | set(uids["veeam_vbo_job_status"]), family)
    finally:
        t.stop()
        sim.stop()


def bad_job_metrics(tallisk_bin, sim_bin):
    """JOB_METRICS other than true, false or empty: fatal before anything starts."""
    for value in ("yes", "TRUE", "1"):
        t = Tallisk(tallisk_bin, None, free_port(), extra_env={"JOB_METRICS": value})
        code = t.proc.wait(20)
        lines = t.output()
        check(code == 1, f"{value}: exit status {code}")
        check(re.fullmatch(r"\[FTAL\] " + STAMP + r" Environment variable JOB_METRICS .*", lines[-1]),
              f"{value}: last line: {lines}")
        check(not any("routine launched" in l for l in lines), "a task started")


def failed_login(tallisk_bin, sim_bin):
    """A refused first login is fatal at once: status 1, the URL asked for, the error's text,
    nothing listening."""
    sim = Simulator(sim_bin)
    port = free_port()
    started = time.monotonic()
    t = Tallisk(tallisk_bin, sim, port, password="wrong-password", level="info")
    try:
        code = t.proc.wait(30)
        took = time.monotonic() - started
        lines = "\n".join(t.output())
        check(code == 1, f"exit status {code}, log:\n{lines}")
        check(took < 5, f"a refused password took {took:.1f}s to end the process")
        check(re.search(r"\[ERRO\] " + STAMP + r" The console answered 400 to " + re.escape(sim.url)
                        + r"api/v3/token\n\[FTAL\] " + STAMP
                        + r' error while requesting Login: status 400\n\{"error":"invalid_grant",',
                        lines + "\n"),
              f"no fatal login line after the URL asked for:\n{lines}")
        check("second factor" not in lines, "a wrong password taken for a second factor")
        check("wrong-password" not in lines, "the password reached the log")
        with socket.socket() as s:
            check(s.connect_ex(("127.0.0.1", port)) != 0, "something listens after a failed login")
    finally:
        t.stop()
        sim.stop()


def second_factor(tallisk_bin, sim_bin):
    """An account with multi-factor authentication: the reason at error level, then the fatal
    line as for any refused token answer."""
    sim = Simulator(sim_bin)
    t = Tallisk(tallisk_bin, sim, free_port(), level="info", extra_env={"VEEAM_API_USER": "mfa-admin"})
    try:
        code = t.proc.wait(30)
        lines = t.output()
        check(code == 1, f"exit status {code}, log:\n" + "\n".join(lines))
        check(len(lines) >= 2 and re.fullmatch(
            r"\[ERRO\] " + STAMP + r" the console asks this account for a second factor "
            r"\(multi-factor authentication\): use an account without it for Tallisk", lines[-2])
              and re.fullmatch(r"\[FTAL\] " + STAMP + r" error while decoding Login: access_token is "
                               r"empty or has incorrect type", lines[-1]),
              "last lines:\n" + "\n".join(lines[-3:]))
    finally:
        t.stop()
        sim.stop()


def missing_account(tallisk_bin, sim_bin):
    """No VEEAM_API_USER: fatal before anything starts."""
    t = Tallisk(tallisk_bin, None, free_port(), extra_env={"VEEAM_API_USER": ""})
    code = t.proc.wait(20)
    lines = t.output()
    check(code == 1, f"exit status {code}")
    check(re.fullmatch(r"\[FTAL\] " + STAMP + r" Environment variable VEEAM_API_USER is not set", lines[-1]),
          f"last line: {lines}")
    check(not any("routine launched" in l for l in lines), "a task started")


def port_in_use(tallisk_bin, sim_bin):
    """A port already taken: the bind error as a fatal line, status 1, and no started line."""
    sim = Simulator(sim_bin)
    blocker = socket.socket(socket.AF_INET6)
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("::", 0))
    blocker.listen()
    port = blocker.getsockname()[1]
    t = Tallisk(tallisk_bin, sim, port, level="info")
    try:
        code = t.proc.wait(START_TIMEOUT)
        lines = t.output()
        check(code == 1, f"exit status {code}: {lines}")
        check(not any("Started successfully" in l for l in lines), f"a false started line: {lines}")
        check(re.fullmatch(r"\[FTAL\] " + STAMP + r" .*" + str(port) + r".*", lines[-1]), f"lines: {lines}")
    finally:
        blocker.close()
        t.stop()
        sim.stop()


def write_env(text):
    def make(cwd):
        with open(os.path.join(cwd, ".env"), "w") as f:
            f.write(text)
    return make


def bad_settings(tallisk_bin, sim_bin):
    """Each setting a new operator can get wrong ends the start at once, with the exit status and
    the line that say what is wrong; none of them waits for the fifty-second start."""
    fatal = lambda text: r"\[FTAL\] " + STAMP + " " + text
    port_line = lambda v: fatal(r'Environment variable PORT must be a port number from 1 to 65535, not "'
                                + re.escape(v) + '"')
    cases = [
        # (what, environment, .env maker, exit status, pattern of the last line, earlier line)
        ("unknown LOG_LEVEL", {"LOG_LEVEL": "inf0"}, None, 2,
         r'tallisk: LOG_LEVEL "inf0" names no level; use one of debug, info, warn, warning, error, '
         r"fatal, disable, disabled", None),
        ("PORT not a number", {"PORT": "abc"}, None, 1, port_line("abc"), None),
        ("PORT too large", {"PORT": "99999"}, None, 1, port_line("99999"), None),
        ("PORT zero", {"PORT": "0"}, None, 1, port_line("0"), None),
        ("METRICS_PATH without /", {"METRICS_PATH": "metrics"}, None, 1,
         fatal(r'Environment variable METRICS_PATH must start with "/", as /metrics does, not "metrics"'),
         None),
        # Silenced, the fatal line still ends the process; the line before the level applies stays.
        ("no account, log level disable", {"VEEAM_API_USER": "", "LOG_LEVEL": "disable"}, None, 1,
         r"\[INFO\] " + STAMP + r" \.env file not exist, skipping it", None),
        ("unsupported scheme", {"VEEAM_API_URL": "ftp://127.0.0.1/"}, None, 1,
         fatal(r'error while requesting Login: unsupported protocol scheme "ftp".*'), None),
        ("account in a .env with a bad line", {"VEEAM_API_USER": ""},
         write_env("VEEAM_API_USER=monitor\nVEEAM_API_PASSWORD\n"), 1,
         fatal("Environment variable VEEAM_API_USER is not set"),
         r"\[ERRO\] " + STAMP + r" Environment file \S+/\.env not used: line 2: Can't separate key "
         r"from value"),
        ("account in a .env that is a directory", {"VEEAM_API_USER": ""},
         lambda cwd: os.mkdir(os.path.join(cwd, ".env")), 1,
         fatal("Environment variable VEEAM_API_USER is not set"),
         r"\[ERRO\] " + STAMP + r" Environment file \S+/\.env not used: not a regular file"),
    ]
    for what, env, env_file, status, last, earlier in cases:
        started = time.monotonic()
        t = Tallisk(tallisk_bin, None, free_port(), level="info", extra_env=env, env_file=env_file)
        code = t.proc.wait(20)
        took = time.monotonic() - started
        lines = t.output()
        check(code == status, f"{what}: exit status {code}, want {status}: {lines}")
        check(took < 5, f"{what}: took {took:.1f}s to end")
        check(lines and re.fullmatch(last, lines[-1]), f"{what}: last line: {lines}")
        if earlier is not None:
            check(any(re.fullmatch(earlier, l) for l in lines), f"{what}: no line {earlier!r}: {lines}")
        check(not any("Started successfully" in l for l in lines), f"{what}: a started line")


def late_console(tallisk_bin, sim_bin):
    """A console that comes up 20 s after Tallisk (after a power cut, say) is waited for: the first
    login is tried again until it answers, and the counts are served."""
    sim_port = free_port()
    port = free_port()
    t = Tallisk(tallisk_bin, None, port, level="info",
                extra_env={"VEEAM_API_URL": f"http://127.0.0.1:{sim_port}/"})
    sim = None
    try:
        t.wait_line(r"The first login failed; trying again in 5s", 10)
        time.sleep(20)
        check(t.proc.poll() is None, f"tallisk ended while the console was down: {t.output()}")
        sim = Simulator(sim_bin, tls=False, port=sim_port,
                        extra=["--companies", "5", "--vbr-jobs", "40", "--vbo-jobs", "10", "--seed", "3"])
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        want = job_samples(sim.expected_text())
        wait_for_jobs(t, want)
        lines = t.output()
        refused = [l for l in lines if re.fullmatch(r"\[ERRO\] " + STAMP + r" error while requesting Login: .*", l)]
        check(len(refused) >= 2, f"the waits were not logged: {lines}")
        check(not any(l.startswith("[FTAL]") for l in lines), f"a fatal line: {lines}")
        reqs = json.loads(sim.control("/_sim/requests")[2])
        check(reqs[0]["target"] == "/api/v3/token", f"a listing before the token: {reqs[0]}")
    finally:
        t.stop()
        if sim:
            sim.stop()


SPEED = 60  # thirty minutes between renewals become thirty seconds


def renewal_outage(tallisk_bin, sim_bin):
    """The console is away across a token renewal (an upgrade, say): Tallisk keeps serving the
    counts with the token it has, tries the renewal again, and renews once the console is back.
    The clock of Tallisk's tasks runs 60 times faster (TALLISK_TEST_CLOCK_SPEED, which the test
    trees' binaries read; libfaketime and AddressSanitizer do not start together)."""
    sim = Simulator(sim_bin, tls=False,
                    extra=["--companies", "5", "--vbr-jobs", "40", "--vbo-jobs", "10", "--seed", "5"])
    host, sim_port = re.match(r"http://([^:/]+):(\d+)/", sim.url).groups()
    # The console's port closes during the outage; the way back in is a connection kept open.
    control = HTTPConnection(host, int(sim_port), timeout=30)

    def sim_control(path):
        control.request("POST", path, body=b"")
        r = control.getresponse()
        r.read()
        check(r.status == 200, f"{path}: {r.status}")

    port = free_port()
    started = time.monotonic()  # the first login comes at once
    t = Tallisk(tallisk_bin, sim, port, level="info",
                extra_env={"TALLISK_TEST_CLOCK_SPEED": str(SPEED)})
    try:
        t.wait_line(r"Started successfully in", 30)  # the launch pauses on the same clock
        want = job_samples(sim.expected_text())
        wait_for_jobs(t, want, timeout=20)
        # The renewal falls at 30 s; the jobs listings every 20 s.
        time.sleep(max(0, started + 24 - time.monotonic()))
        sim_control("/_sim/down?mode=refuse")
        down = time.monotonic()
        t.wait_line(r"Token renewal failed; the current token stays in use, trying again in 1m0s", 20)
        status, _, body = t.metrics()
        check(status == 200 and job_samples(body.decode()) == want, "counts not served while away")
        time.sleep(max(0, down + 16 - time.monotonic()))  # some sixteen minutes on Tallisk's clock
        sim_control("/_sim/up")
        t.wait_line(r"\[INFO\] " + STAMP + r" Token renewed after \d+ failed attempts", 30)
        check(t.proc.poll() is None, "tallisk ended")
        status, _, body = t.metrics()
        check(status == 200 and job_samples(body.decode()) == want, "counts not served after")
        lines = t.output()
        check(not any(l.startswith("[FTAL]") for l in lines), f"a fatal line: {lines}")
        reqs = json.loads(sim.control("/_sim/requests")[2])
        check(sum(r["target"] == "/api/v3/token" for r in reqs) >= 2, "no renewal reached the console")
    finally:
        control.close()
        t.stop()
        sim.stop()


if __name__ == "__main__":
    main({"full_run": full_run, "failed_login": failed_login, "second_factor": second_factor,
          "missing_account": missing_account,
          "port_in_use": port_in_use, "freshness": freshness, "job_metrics": job_metrics,
          "bad_job_metrics": bad_job_metrics, "bad_settings": bad_settings,
          "late_console": late_console, "renewal_outage": renewal_outage})
