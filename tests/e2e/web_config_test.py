"""The endpoint secured by a web configuration file: curl and a real Prometheus against the real
binary over HTTPS, with basic authentication, then with client certificates after the file is
changed under the running process (a change that would drop the users is refused), then with a
rotated server certificate."""

import os
import shutil
import subprocess
import tempfile
import time

from harness import Simulator, Tallisk, check, free_port, main, wait_listening
from prometheus_test import query

CERTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http", "testdata", "web")
START_TIMEOUT = 90


def htpasswd_hash(user, password):
    """The bcrypt hash as the README tells operators to make it."""
    out = subprocess.run(["htpasswd", "-nbBC", "10", user, password], check=True,
                         capture_output=True, text=True).stdout.strip()
    return out.split(":", 1)[1]


def curl(port, *args):
    """The HTTP status of GET /metrics over TLS, or "refused" when TLS did not let it through."""
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                        "--cacert", os.path.join(CERTS, "ca.pem"), *args,
                        f"https://localhost:{port}/metrics"], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else "refused"


def served_subject(port):
    r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername",
                        "localhost"], input="", capture_output=True, text=True, timeout=20)
    for line in r.stdout.splitlines():
        if line.startswith("subject="):
            return line
    return r.stdout + r.stderr


def write_atomically(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def eventually(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        last = condition()
        if last is True:
            return
        time.sleep(0.5)
    raise AssertionError(f"{what}: {last}")


def start_prometheus(jobs):
    """A Prometheus scraping with the given job bodies; returns the process and its port."""
    from harness import Process

    work = tempfile.mkdtemp(prefix="tallisk-prom-")
    with open(os.path.join(work, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" + jobs)
    port = free_port()
    argv = ["prometheus", f"--config.file={work}/prometheus.yml", f"--storage.tsdb.path={work}/data",
            f"--web.listen-address=127.0.0.1:{port}"]
    return Process(argv, dict(os.environ)), port


def prometheus_sees(prom_port, want):
    """True once every job's up value is the wanted one; else what it saw."""
    seen = {}
    try:
        for r in query(prom_port, "up"):
            seen[r["metric"]["job"]] = r["value"][1]
    except Exception as e:  # not up yet
        return repr(e)
    return True if seen == want else seen


def job(name, port, body):
    return f"""  - job_name: {name}
    scheme: https
    static_configs:
      - targets: ["localhost:{port}"]
{body}"""


def secured_endpoint(tallisk_bin, sim_bin):
    sim = Simulator(sim_bin, extra=["--companies", "3", "--vbr-jobs", "20", "--vbo-jobs", "5"])
    work = tempfile.mkdtemp(prefix="tallisk-web-")
    for name in ("server.pem", "server.key", "ca.pem"):
        shutil.copy(os.path.join(CERTS, name), os.path.join(work, name))
    config = os.path.join(work, "web.yml")
    tls = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
    users = f"basic_auth_users:\n  prometheus: {htpasswd_hash('prometheus', 'scrape-pass')}\n"
    user = ["--user", "prometheus:scrape-pass"]
    write_atomically(config, tls + users)
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, extra_env={"WEB_CONFIG_FILE": config})
    proms = []
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        wait_listening(port)
        ca = os.path.join(CERTS, "ca.pem")

        # Basic authentication over TLS.
        cases = [
            ([], "401"),
            (["--user", "nobody:scrape-pass"], "401"),
            (["--user", "prometheus:wrong-pass"], "401"),
            (["--user", "prometheus:scrape-pass"], "200"),
            (["--user", "prometheus:scrape-pass", "--tlsv1.1", "--tls-max", "1.1",
              "--ciphers", "DEFAULT@SECLEVEL=0"], "refused"),
            (["--user", "prometheus:scrape-pass", "--tls-max", "1.2"], "200"),
        ]
        for args, want in cases:
            got = curl(port, *args)
            check(got == want, f"curl {args}: {got}, want {want}")
        plain = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                f"http://127.0.0.1:{port}/metrics"], capture_output=True, text=True)
        check(plain.stdout != "200", f"plain HTTP answered {plain.stdout}")
        check(not any("scrape-pass" in l or "wrong-pass" in l for l in t.output()),
              "a password reached the log")
        check(any("Unauthorized request: wrong password for user prometheus" in l for l in t.output()),
              "the wrong password was not logged at debug level")

        proms.append(start_prometheus(
            job("basic_right", port, f"""    tls_config:
      ca_file: {ca}
    basic_auth:
      username: prometheus
      password: scrape-pass
""") + job("basic_wrong", port, f"""    tls_config:
      ca_file: {ca}
    basic_auth:
      username: prometheus
      password: wrong-pass
""")))
        eventually(lambda: prometheus_sees(proms[-1][1], {"basic_right": "1", "basic_wrong": "0"}),
                   "prometheus with basic auth")

        # A file that would leave the endpoint without users is refused until a restart.
        write_atomically(config, tls)
        t.wait_line(r"\[ERRO\] .*Web configuration not reloaded.*basic authentication cannot be "
                    r"switched off", 15)
        check(curl(port) == "401", "a reload without users opened the endpoint")

        # Client certificates, put in force by changing the file under the running process.
        write_atomically(config, tls + """  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.pem
  client_allowed_sans: [scraper.example]
""" + users)
        t.wait_line(r"Web configuration reloaded from", 15)
        cert = lambda name: ["--cert", os.path.join(CERTS, name + ".pem"),
                             "--key", os.path.join(CERTS, name + ".key"), *user]
        cases = [
            ([], "refused"),  # a certificate is required
            (cert("stranger"), "refused"),  # unknown CA
            (cert("intruder"), "refused"),  # known CA, name not allowed
            (cert("client"), "200"),
        ]
        for args, want in cases:
            got = curl(port, *args)
            check(got == want, f"curl {' '.join(args)}: {got}, want {want}")

        proms.append(start_prometheus(
            job("cert_known", port, f"""    tls_config:
      ca_file: {ca}
      cert_file: {CERTS}/client.pem
      key_file: {CERTS}/client.key
    basic_auth:
      username: prometheus
      password: scrape-pass
""") + job("cert_unknown", port, f"""    tls_config:
      ca_file: {ca}
      cert_file: {CERTS}/stranger.pem
      key_file: {CERTS}/stranger.key
    basic_auth:
      username: prometheus
      password: scrape-pass
""")))
        eventually(lambda: prometheus_sees(proms[-1][1], {"cert_known": "1", "cert_unknown": "0"}),
                   "prometheus with client certificates")

        # A broken file is refused and the last good one keeps serving.
        write_atomically(config, tls + "  client_auth_type: Sometimes\n")
        t.wait_line(r"\[ERRO\] .*Web configuration not reloaded.*unknown client_auth_type", 15)
        check(curl(port, *cert("client")) == "200", "the last good configuration stopped serving")

        # A rotated certificate is served from the next connection on, without a restart.
        check("CN = localhost" in served_subject(port) and "rotated" not in served_subject(port),
              served_subject(port))
        shutil.copy(os.path.join(CERTS, "server2.key"), os.path.join(work, "server.key.new"))
        shutil.copy(os.path.join(CERTS, "server2.pem"), os.path.join(work, "server.pem.new"))
        os.replace(os.path.join(work, "server.key.new"), os.path.join(work, "server.key"))
        os.replace(os.path.join(work, "server.pem.new"), os.path.join(work, "server.pem"))
        write_atomically(config, tls + users)
        eventually(lambda: "localhost rotated" in served_subject(port) or served_subject(port),
                   "the rotated certificate")
        check(curl(port, *user) == "200", "the rotated certificate does not serve")
    finally:
        for proc, _ in proms:
            proc.stop()
        t.stop()
        sim.stop()


if __name__ == "__main__":
    main({"secured_endpoint": secured_endpoint})
