"""Checks of the operator-facing files with the real tools: the settings as --help, the README and
the shipped settings file describe them; the arguments; the alert rules under promtool; the
dashboard's model; the unit under systemd-analyze. And of the fuzzers' time budget."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def readme_settings(source):
    """{variable: default} of the README's settings table."""
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    rows = re.findall(r"^\| `([A-Z_]+)` \| ([^|]*?) \|", text, re.M)
    check(rows, "no settings table in README.md")
    return {name: default.strip("` ") for name, default in rows}


def help_settings(binary):
    """{variable: default} of the table that --help prints."""
    out = run([binary, "--help"]).stdout
    rows = re.findall(r"^([A-Z][A-Z_]+)\s+(\S+)\s+\S", out, re.M)
    return {name: default for name, default in rows}


def env_file_settings(source):
    """{variable: (commented out, value)} of the shipped settings file."""
    out = {}
    with open(os.path.join(source, "deploy", "tallisk.env")) as f:
        for line in f:
            m = re.match(r"^(#?)([A-Z][A-Z_]+)=(.*)$", line.rstrip("\n"))
            if m:
                out[m.group(2)] = (m.group(1) == "#", m.group(3))
    return out


def settings_documented_alike(binary, source):
    readme = readme_settings(source)
    helped = help_settings(binary)
    shipped = env_file_settings(source)
    check(list(readme) == list(helped),
          f"README and --help list different settings:\n{list(readme)}\n{list(helped)}")
    check(readme == helped, f"README and --help give different defaults:\n{readme}\n{helped}")
    check(set(shipped) == set(readme),
          f"deploy/tallisk.env and README list different settings:\n{sorted(shipped)}\n{sorted(readme)}")
    for name, (commented, value) in shipped.items():
        default = readme[name]
        if default == "(required)":
            check(not commented, f"tallisk.env: required {name} is commented out")
            check(value == "", f"tallisk.env: {name} must be an empty placeholder, not {value!r}")
        elif commented and not default.startswith("("):
            check(value == default, f"tallisk.env: #{name}={value} is not the default {default}")


def arguments(binary, version, commit):
    # The environment lacks the account: none of these may reach the configuration step.
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEEAM_")}
    usage = re.compile(r"usage: tallisk \[--version \| --help\][^\n]*\n")
    cases = [
        (["--version"], 0, f"tallisk {version} (commit {commit})\n", ""),
        (["--help"], 0, re.compile(r"usage: tallisk .*VEEAM_API_PASSWORD.*", re.S), ""),
        (["--verbose"], 2, "", usage),
        (["-h"], 2, "", usage),
        (["version"], 2, "", usage),
        ([""], 2, "", usage),
        (["--version", "--help"], 2, "", usage),
        (["--help", "extra"], 2, "", usage),
    ]
    for args, status, out, err in cases:
        r = run([binary] + args, env=env, timeout=10)
        where = f"tallisk {' '.join(repr(a) for a in args)}"
        check(r.returncode == status, f"{where}: exit {r.returncode}, want {status}\n{r.stdout}{r.stderr}")
        for got, want, stream in ((r.stdout, out, "stdout"), (r.stderr, err, "stderr")):
            ok = want.fullmatch(got) if isinstance(want, re.Pattern) else got == want
            check(ok, f"{where}: {stream} {got!r}, want {want!r}")


def alert_rules(source):
    rules = os.path.join(source, "deploy", "alerts.yml")
    tests = os.path.join(source, "tests", "ops", "alerts_test.yml")
    for argv in (["promtool", "check", "rules", rules], ["promtool", "test", "rules", tests]):
        r = run(argv)
        check(r.returncode == 0, f"{' '.join(argv)}:\n{r.stdout}{r.stderr}")

    # Every rule has a case where it fires and one where it stays quiet.
    with open(rules) as f:
        names = [r["alert"] for g in yaml.safe_load(f)["groups"] for r in g["rules"]]
    with open(tests) as f:
        cases = [c for t in yaml.safe_load(f)["tests"] for c in t.get("alert_rule_test", [])]
    for name in names:
        fires = [c for c in cases if c["alertname"] == name and c.get("exp_alerts")]
        quiet = [c for c in cases if c["alertname"] == name and not c.get("exp_alerts")]
        check(fires, f"no test where {name} fires")
        check(quiet, f"no test where {name} stays quiet")

    # The example Prometheus configuration loads the rules shipped next to it.
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(os.path.join(source, "deploy", "prometheus.yml"), work)
        shutil.copy(rules, os.path.join(work, "tallisk-alerts.yml"))
        r = run(["promtool", "check", "config", os.path.join(work, "prometheus.yml")])
        check(r.returncode == 0 and "tallisk-alerts.yml" in r.stdout + r.stderr,
              f"promtool check config:\n{r.stdout}{r.stderr}")


def dashboard_model(source):
    with open(os.path.join(source, "deploy", "grafana-dashboard.json")) as f:
        d = json.load(f)
    variables = {v["name"]: v for v in d["templating"]["list"]}
    ds = [v for v in variables.values() if v["type"] == "datasource"]
    check(len(ds) == 1 and ds[0]["query"] == "prometheus", f"data-source variable: {ds}")
    ref = "${" + ds[0]["name"] + "}"
    tenant = variables.get("tenant")
    check(tenant and tenant["type"] == "query" and tenant["multi"] and tenant["includeAll"]
          and tenant.get("allValue") == ".*", f"tenant variable: {tenant}")
    check(d.get("uid") and d.get("title") and d.get("id") is None,
          "an importable dashboard has a uid and a title, and no id of a Grafana instance")

    ids, exprs, cells = set(), [], set()
    for p in d["panels"]:
        check(p["id"] not in ids, f"panel id {p['id']} twice")
        ids.add(p["id"])
        g = p["gridPos"]
        check(g["x"] + g["w"] <= 24, f"panel {p['title']!r} is wider than the grid")
        for x in range(g["x"], g["x"] + g["w"]):
            for y in range(g["y"], g["y"] + g["h"]):
                check((x, y) not in cells, f"panel {p['title']!r} overlaps another at {x},{y}")
                cells.add((x, y))
        if p["type"] == "row":
            continue
        check(p["datasource"]["uid"] == ref, f"panel {p['title']!r} is not on {ref}")
        refs = [t["refId"] for t in p["targets"]]
        check(p["targets"] and len(set(refs)) == len(refs), f"panel {p['title']!r}: targets {refs}")
        for t in p["targets"]:
            check(t["datasource"]["uid"] == ref, f"panel {p['title']!r} {t['refId']} is not on {ref}")
            # Every veeam_ family but the console's own licence is labelled by tenant.
            if re.search(r"\bveeam_(?!console_license_)\w+\{", t["expr"]):
                check('tenant=~"$tenant"' in t["expr"],
                      f"panel {p['title']!r} ignores the tenant variable: {t['expr']}")
            exprs.append(t["expr"])

    everything = "\n".join(exprs)
    for what, pattern in (("failed jobs", r'veeam_vbr_jobs\{[^}]*status="Failed"'),
                          ("warning jobs", r'veeam_vbr_jobs\{[^}]*status="Warning"'),
                          ("totals by status", r"sum by \(status\) \(veeam_vbr_jobs"),
                          ("inventory freshness", r"tallisk_inventory_last_success_timestamp_seconds"),
                          ("console request errors", r'tallisk_console_requests_total\{[^}]*code!~"2\.\."'),
                          ("scrape duration", r"scrape_duration_seconds"),
                          ("process memory", r"process_resident_memory_bytes")):
        check(re.search(pattern, everything), f"the dashboard shows no {what}")


def unit_hardening(source):
    unit = os.path.join(source, "deploy", "tallisk.service")
    r = run(["systemd-analyze", "security", "--offline=yes", "--threshold=20", unit])
    m = re.search(r"Overall exposure level for tallisk\.service: (\d+\.\d+)", r.stdout)
    check(r.returncode == 0 and m and float(m.group(1)) <= 2.0,
          f"systemd-analyze security (exit {r.returncode}):\n{r.stdout}{r.stderr}")
    print(m.group(0))

    with open(unit) as f:
        lines = f.read().splitlines()
    settings = {}
    for i, line in enumerate(lines):
        m = re.match(r"^(\w+)=(.*)$", line)
        if m:
            settings.setdefault(m.group(1), []).append((m.group(2), i))
    for key in ("MemoryMax", "LimitNOFILE"):
        check(key in settings, f"{key}= is not set")
        at = settings[key][0][1]
        check(lines[at - 1].startswith("#") or lines[at - 2].startswith("#"),
              f"{key}= has no comment giving its reason")
    # What the hardening must leave: TCP to the console or a proxy at any address, a listening
    # port, raising the open-files limit at start.
    families = " ".join(v for v, _ in settings.get("RestrictAddressFamilies", []))
    check({"AF_INET", "AF_INET6"} <= set(families.split()), f"RestrictAddressFamilies={families}")
    for key in ("PrivateNetwork", "IPAddressDeny", "IPAddressAllow", "SocketBindAllow",
                "SocketBindDeny", "RestrictNetworkInterfaces"):
        check(key not in settings, f"{key}= would cut the console or the port off")
    filters = " ".join(v for v, _ in settings.get("SystemCallFilter", []))
    check("@resources" not in filters and "setrlimit" not in filters,
          f"SystemCallFilter={filters} forbids raising the open-files limit")
    check(settings.get("ExecStart", [("", 0)])[0][0] == "/usr/bin/tallisk", "ExecStart")


def fuzz_budget(source):
    """fuzz/run_fuzzer searches once per build of a fuzzer and replays after; a change of the
    binary, of the time, a failed search or TALLISK_FUZZ_AGAIN=1 makes it search again. A kept
    corpus past a thousand inputs is merged down after a search."""
    runner = os.path.join(source, "fuzz", "run_fuzzer")
    with tempfile.TemporaryDirectory() as tmp:
        fuzzer, calls = os.path.join(tmp, "fuzzer"), os.path.join(tmp, "calls")
        work, seeds = os.path.join(tmp, "work"), os.path.join(tmp, "seeds")

        def build(version, rc=0, finds=1):
            """A fake fuzzer: a search keeps <finds> new inputs, a merge keeps one."""
            with open(fuzzer, "w") as f:
                f.write(f"""#!/bin/sh
# build {version}
echo "$@" >>{calls}
case "$1" in
  -max_total_time=*) for i in $(seq {finds}); do mktemp -p "{work}" >/dev/null; done ;;
  -merge=1) cp "$(find "$4" -type f | head -n 1)" "$3/" ;;
esac
exit {rc}
""")
            os.chmod(fuzzer, 0o755)

        def run_once(seconds, again):
            open(calls, "w").close()
            env = dict(os.environ, TALLISK_FUZZ_AGAIN="1" if again else "0")
            rc = run([runner, str(seconds), work, fuzzer, seeds], env=env).returncode
            with open(calls) as f:
                made = [line.split() for line in f]
            kinds = []
            for args in made:
                if args[0] == f"-max_total_time={seconds}" and args[-2:] == [work, seeds]:
                    kinds.append("search")
                elif args[0] == "-runs=0" and args[-2:] == [work, seeds]:
                    kinds.append("replay")
                elif args[0] == "-merge=1" and args[-2:] == [work + ".merged", work]:
                    kinds.append("merge")
                else:
                    kinds.append(" ".join(args))
            return rc, "+".join(kinds), len(os.listdir(work))

        steps = [  # (what changes before the run, exit, what runs, inputs kept after)
            ("a first build", 0, "search", 1), ("nothing", 0, "replay", 1),
            ("the binary", 0, "search", 2), ("nothing", 0, "replay", 2),
            ("the time", 0, "search", 3), ("TALLISK_FUZZ_AGAIN=1", 0, "search", 4),
            ("a binary whose search fails", 1, "search", 5), ("nothing", 1, "search", 6),
            ("a fixed binary", 0, "search", 7), ("nothing", 0, "replay", 7),
            ("a binary that finds a thousand inputs", 0, "search+merge", 1),
            ("nothing", 0, "replay", 1)]
        build(1)
        seconds = 20
        for change, *want in steps:
            if change == "the binary":
                build(2)
            elif change == "the time":
                seconds = 30
            elif change == "a binary whose search fails":
                build(3, rc=1)
            elif change == "a fixed binary":
                build(4)
            elif change == "a binary that finds a thousand inputs":
                build(5, finds=1000)
            got = run_once(seconds, again=change == "TALLISK_FUZZ_AGAIN=1")
            check(got == tuple(want), f"after {change}: {got}, not {tuple(want)}")


def container_deploy(source):
    """deploy/compose.yml and deploy/kubernetes/ parse and agree with what scripts/image builds
    (user, port, probes, read-only root, the password from a secret); and the comparison catches
    each way of getting one of them wrong."""
    import copy
    import runpy
    import types
    # The script's functions, without running its main.
    image = types.SimpleNamespace(**runpy.run_path(os.path.join(source, "scripts", "image")))
    compose, deployment, service = image.deploy_files(source)
    facts = image.image_facts()
    problems = image.deploy_problems(compose, deployment, service, facts)
    check(not problems, "deploy/ disagrees with the image:\n" + "\n".join(problems))

    def container(files):
        return files[1]["spec"]["template"]["spec"]["containers"][0]

    def svc(files):
        return files[0]["services"]["tallisk"]

    def set_env(files, name, entry):
        env = container(files)["env"]
        env[:] = [e for e in env if e["name"] != name] + [dict(entry, name=name)]

    breakages = {
        "compose as root": lambda f: svc(f).update(user="0:0"),
        "compose writable": lambda f: svc(f).pop("read_only"),
        "compose on another port": lambda f: svc(f).update(ports=["9100:9100"]),
        "compose password in the environment":
            lambda f: svc(f).update(environment={"VEEAM_API_PASSWORD": "x"}),
        "compose settings not in the working directory":
            lambda f: svc(f)["secrets"][0].update(target="/run/secrets/tallisk_env"),
        "a pod that may run as root": lambda f: f[1]["spec"]["template"]["spec"]["securityContext"]
            .pop("runAsNonRoot"),
        "another user": lambda f: f[1]["spec"]["template"]["spec"]["securityContext"]
            .update(runAsUser=1000),
        "a writable root": lambda f: container(f)["securityContext"]
            .update(readOnlyRootFilesystem=False),
        "another container port": lambda f: container(f)["ports"][0].update(containerPort=9100),
        "liveness on the readiness path": lambda f: container(f)["livenessProbe"]["httpGet"]
            .update(path="/-/ready"),
        "readiness on another port": lambda f: container(f)["readinessProbe"]["httpGet"]
            .update(port=9100),
        "no readiness probe": lambda f: container(f).pop("readinessProbe"),
        "a startup probe shorter than the start":
            lambda f: container(f)["startupProbe"].update(failureThreshold=6),
        "no startup probe": lambda f: container(f).pop("startupProbe"),
        "the password as a value": lambda f: set_env(f, "VEEAM_API_PASSWORD", {"value": "x"}),
        "a CA file that is not mounted":
            lambda f: set_env(f, "VEEAM_API_CA_FILE", {"value": "/etc/ssl/console.pem"}),
        "a Service selecting nothing": lambda f: f[2]["spec"].update(selector={"app": "other"}),
        "a Service to another port": lambda f: f[2]["spec"]["ports"][0].update(targetPort=9100),
        "no Service": lambda f: f.__setitem__(2, None),
    }
    for name, breakage in breakages.items():
        files = list(copy.deepcopy((compose, deployment, service)))
        breakage(files)
        check(image.deploy_problems(*files, facts), f"{name}: not caught")


if __name__ == "__main__":
    tests = {f.__name__: f for f in (settings_documented_alike, arguments, alert_rules,
                                     dashboard_model, unit_hardening, fuzz_budget,
                                     container_deploy)}
    tests[sys.argv[1]](*sys.argv[2:])
    print(f"{sys.argv[1]}: ok")
