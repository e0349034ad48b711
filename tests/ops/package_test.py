"""`make package` as an operator runs it, then the package checked with the real tools: its
control data, lintian, an install into a scratch root (file modes, the conffile), the installed
binary and the installed unit under systemd-analyze."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def must(argv, **kwargs):
    r = run(argv, **kwargs)
    check(r.returncode == 0, f"{' '.join(argv)}: exit {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


# Path in the package → (mode, kind).
EXPECTED = {
    "usr/bin/tallisk": (0o755, stat.S_IFREG),
    "lib/systemd/system/tallisk.service": (0o644, stat.S_IFREG),
    "etc/tallisk/tallisk.env": (0o600, stat.S_IFREG),
    "usr/share/doc/tallisk/prometheus.yml": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/alerts.yml": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/grafana-dashboard.json": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/copyright": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/changelog.gz": (0o644, stat.S_IFREG),
    "usr/share/lintian/overrides/tallisk": (0o644, stat.S_IFREG),
    "etc/tallisk": (0o755, stat.S_IFDIR),
}


def main(source, version, commit):
    deb_name = f"tallisk_{version}_amd64.deb"
    built = os.path.join(source, "build", deb_name)
    if os.path.exists(built):
        os.remove(built)
    out = must(["make", "-C", source, "--no-print-directory", "package"])
    check(os.path.exists(built), f"make package did not build build/{deb_name}:\n{out}")

    work = tempfile.mkdtemp(prefix="tallisk-package-")
    try:
        deb = shutil.copy(built, work)

        # Control data: the version of the build, dependencies computed from the binary.
        fields = dict(re.findall(r"^ ?([A-Za-z-]+): (.*)$", must(["dpkg-deb", "-f", deb]), re.M))
        check(fields.get("Package") == "tallisk" and fields.get("Version") == version
              and fields.get("Architecture") == "amd64", f"control: {fields}")
        depends = fields.get("Depends", "")
        for lib in ("libc6 (>=", "libcurl4 (>=", "libstdc++6 (>="):
            check(lib in depends, f"Depends lacks {lib}: {depends}")
        control = os.path.join(work, "control")
        must(["dpkg-deb", "-e", deb, control])
        with open(os.path.join(control, "conffiles")) as f:
            check(f.read().split() == ["/etc/tallisk/tallisk.env"], "conffiles")

        # Lintian: no errors (warnings and notes are printed for the reader).
        r = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", "--display-info", deb])
        print("lintian:\n" + (r.stdout or "(nothing)\n") + r.stderr)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        check(r.returncode == 0 and not errors, "lintian reports errors:\n" + "\n".join(errors))

        # Files and modes, as dpkg unpacks them; owner root in the archive.
        listing = must(["dpkg-deb", "-c", deb])
        for line in listing.splitlines():
            check(" root/root " in line, f"not owned by root: {line}")
        root = os.path.join(work, "root")
        must(["dpkg", "-x", deb, root])
        for path, (mode, kind) in EXPECTED.items():
            full = os.path.join(root, path)
            check(os.path.lexists(full), f"/{path} is not in the package:\n{listing}")
            st = os.lstat(full)
            check(stat.S_IFMT(st.st_mode) == kind and stat.S_IMODE(st.st_mode) == mode,
                  f"/{path}: mode {oct(stat.S_IMODE(st.st_mode))}, want {oct(mode)}")

        # The settings file names every setting --help lists, the required ones empty.
        binary = os.path.join(root, "usr/bin/tallisk")
        helped = re.findall(r"^([A-Z][A-Z_]+)\s", must([binary, "--help"]), re.M)
        with open(os.path.join(root, "etc/tallisk/tallisk.env")) as f:
            settings = f.read()
        for name in helped:
            check(re.search(rf"^#?{name}=", settings, re.M), f"tallisk.env lacks {name}")
        check(re.search(r"^VEEAM_API_PASSWORD=$", settings, re.M), "the password is not a placeholder")

        # The installed binary.
        r = run([binary, "--version"], timeout=10)
        check(r.returncode == 0 and r.stdout == f"tallisk {version} (commit {commit})\n",
              f"--version: {r.returncode} {r.stdout!r} {r.stderr!r}")

        # The installed unit against the installed tree, on top of this system's own units (the
        # targets it orders itself after), as on a machine with systemd.
        units = os.path.join(root, "lib/systemd/system")
        shutil.copytree("/lib/systemd/system", units, symlinks=True, dirs_exist_ok=True,
                        ignore=lambda _, names: [n for n in names if n.startswith("tallisk.")])
        unit = os.path.join(units, "tallisk.service")
        r = run(["systemd-analyze", "verify", f"--root={root}", "--man=no", unit])
        check(r.returncode == 0 and not r.stderr.strip(),
              f"systemd-analyze verify: {r.returncode}\n{r.stdout}{r.stderr}")
        r = run(["systemd-analyze", "security", "--offline=yes", f"--root={root}",
                 "--threshold=20", unit])
        m = re.search(r"Overall exposure level for tallisk\.service: (\d+\.\d+)", r.stdout)
        check(r.returncode == 0 and m, f"systemd-analyze security:\n{r.stdout}{r.stderr}")
        print(m.group(0))

        # A real install into a scratch dpkg database, where dpkg records the conffile.
        admin = os.path.join(work, "dpkg-root")
        os.makedirs(os.path.join(admin, "var/lib/dpkg/updates"))
        os.makedirs(os.path.join(admin, "var/lib/dpkg/info"))
        open(os.path.join(admin, "var/lib/dpkg/status"), "w").close()
        must(["dpkg", f"--root={admin}", "--force-depends", "--force-not-root",
              "--force-script-chrootless", "--log=/dev/null", "-i", deb])
        status = must(["dpkg", f"--root={admin}", "-s", "tallisk"])
        check("Status: install ok installed" in status and "/etc/tallisk/tallisk.env " in status,
              f"dpkg --root status:\n{status}")
        env_mode = stat.S_IMODE(os.stat(os.path.join(admin, "etc/tallisk/tallisk.env")).st_mode)
        check(env_mode == 0o600, f"installed tallisk.env mode {oct(env_mode)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
    print("package_installs: ok")
