"""Runs the real tallisk binary against the console simulator, as an operator would."""

import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}"


def free_port():
    """A port free now, below the kernel's ephemeral range: Tallisk opens its port about fifty
    seconds after it is chosen, and a port from that range could meanwhile become the source port
    of some connection made by the tests running beside this one."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 32768
    rng = random.SystemRandom()
    for _ in range(200):
        port = rng.randrange(10000, max(10001, ephemeral_low))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=30):
    """Waits until something accepts connections on the port (Tallisk binds it just before its
    started line; the wait also covers the time until that line is read)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.2)
    raise AssertionError(f"nothing listens on {port}")


class Process:
    """A child process whose standard output is collected line by line."""

    def __init__(self, argv, env, cwd=None, new_session=False):
        self.lines = []
        self.closed = False  # the reader saw the end of the output
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace",
                                     start_new_session=new_session)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise AssertionError(f"no line matching {pattern!r} within {timeout}s; got:\n"
                                         + "\n".join(self.lines))
                self.cond.wait(min(left, 0.5))

    def output(self):
        """The lines so far; all of them once the process has ended (its last lines can still be in
        the pipe when wait() returns)."""
        with self.cond:
            if self.proc.poll() is not None:
                self.cond.wait_for(lambda: self.closed, timeout=10)
            return list(self.lines)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Simulator(Process):
    def __init__(self, binary, password="sim-pass", tls=True, extra=(), port=0):
        self.dir = tempfile.mkdtemp(prefix="tallisk-e2e-")
        self.ca = os.path.join(self.dir, "ca.pem") if tls else None
        argv = [binary, "--port", str(port), "--user", "monitor"]
        if tls:
            argv += ["--tls", "--ca-file", self.ca]
        argv += list(extra)
        env = dict(os.environ, CONSOLE_SIM_PASSWORD=password)
        super().__init__(argv, env)
        m = self.wait_line(r"console-sim listening on (\S+)", 30)
        self.url = m.group(1)

    def control(self, path, method="GET", body=None):
        return http(self.url.rstrip("/") + path, method=method, data=body, verify=self.ca)

    def expected_text(self):
        return self.control("/_sim/expected?format=text")[2].decode()


def http(url, method="GET", headers=None, data=None, verify=None):
    """Returns (status, headers, body) without following redirects."""
    import ssl

    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None

    handlers = [NoRedirect()]
    if verify:
        handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=verify)))
    opener = urllib.request.build_opener(*handlers)
    if isinstance(data, str):
        data = data.encode()
    req = urllib.request.Request(url, method=method, headers=headers or {}, data=data)
    try:
        with opener.open(req, timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


class Tallisk(Process):
    def __init__(self, binary, sim, port, password="sim-pass", level="debug", extra_env=None,
                 env_file=None):
        self.port = port
        self.cwd = tempfile.mkdtemp(prefix="tallisk-cwd-")
        if env_file is not None:
            env_file(self.cwd)  # makes what stands at .env in the working directory
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and not k.startswith("VEEAM_")}
        env.update({
            "VEEAM_API_URL": sim.url if sim else "https://127.0.0.1:9/",
            "VEEAM_API_USER": "monitor",
            "VEEAM_API_PASSWORD": password,
            "PORT": str(port),
            "LOG_LEVEL": level,
        })
        if sim and sim.ca:
            env["SSL_CERT_FILE"] = sim.ca
        env.update(extra_env or {})
        # The sanitizers report to stderr; the log itself is on stdout only.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        super().__init__([os.path.abspath(binary)], env, cwd=self.cwd)

    def metrics(self, path="/metrics", headers=None):
        return http(f"http://127.0.0.1:{self.port}{path}", headers=headers)


INVENTORIES = {"vbr_jobs", "vbo_jobs", "companies", "vbo_organizations"}


def all_listed(text, inventories=INVENTORIES):
    """Every inventory completed once and the console answered: all families have samples."""
    done = set(re.findall(r'^tallisk_inventory_last_success_timestamp_seconds\{inventory="(\w+)"\}',
                          text, re.M))
    return done >= inventories


def scrape_once_listed(tallisk, timeout=60, inventories=INVENTORIES):
    """The text of a scrape taken after every inventory's first complete listing. Scrapes until
    they show one, then once more: the scrape counter counts finished scrapes, so only the one
    after a scrape has its samples."""
    wait_listening(tallisk.port)
    deadline = time.monotonic() + timeout
    while True:
        status, _, body = tallisk.metrics()
        if status == 200 and all_listed(body.decode(), inventories):
            break
        check(time.monotonic() < deadline, "the inventories never all completed")
        time.sleep(1)
    status, _, body = tallisk.metrics()
    check(status == 200, f"scrape answered {status}")
    return body.decode()


def job_lines(text):
    """The sample lines of the two job families, sorted."""
    return sorted(l for l in text.splitlines() if l.startswith(("veeam_vbr_jobs{", "veeam_vbo_jobs{")))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main(tests):
    name = sys.argv[1]
    tests[name](*sys.argv[2:])
    print(f"{name}: ok")


SAMPLE = re.compile(r'^(\w+)\{(.*)\} (\S+)$')
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def job_samples(text):
    """{(family, tenant, status): value} of the two job families in a text exposition."""
    out = {}
    for line in text.splitlines():
        m = SAMPLE.match(line)
        if not m or m.group(1) not in ("veeam_vbr_jobs", "veeam_vbo_jobs"):
            continue
        labels = dict(LABEL.findall(m.group(2)))
        out[(m.group(1), labels["tenant"], labels["status"])] = float(m.group(3))
    return out


def series(text):
    """{series as written, e.g. 'name{a="x"}': value text} of the sample lines of a text exposition."""
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, _, value = line.rpartition(" ")
            out[name] = value
    return out
