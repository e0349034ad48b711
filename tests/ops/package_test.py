"""`make package` as an operator runs it, then the package checked with the real tools: its
control data and maintainer scripts, lintian, an install into a scratch root (file modes, the
settings file the scripts create and keep), the installed binary and the installed unit under
systemd-analyze. The life cycle under a running systemd is `make test-system`'s."""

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
    "lib/systemd/system/tallisk@.service": (0o644, stat.S_IFREG),
    "usr/share/tallisk/tallisk.env": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/prometheus.yml": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/alerts.yml": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/grafana-dashboard.json": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/copyright": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/changelog.gz": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/README.md": (0o644, stat.S_IFREG),
    "usr/share/doc/tallisk/alerts_test.yml": (0o644, stat.S_IFREG),
}

SCRIPTS = ("postinst", "prerm", "postrm")


def main(source, version, commit):
    deb_name = f"tallisk_{version}_amd64.deb"
    built = os.path.join(source, "build", deb_name)
    if os.path.exists(built):
        os.remove(built)
    out = must(["make", "-C", source, "--no-print-directory", "package"])
    check(os.path.exists(built), f"make package did not build build/{deb_name}:\n{out}")

    work = tempfile.mkdtemp(prefix="tallisk-package-")
    lintian = None
    try:
        deb = shutil.copy(built, work)
        # Lintian takes longer than everything else here, on one core: it runs beside the rest.
        lintian = subprocess.Popen(
            ["lintian", "--fail-on", "error", "--tag-display-limit", "0", "--display-info", deb],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        # Control data: the version of the build, dependencies computed from the binary.
        fields = dict(re.findall(r"^ ?([A-Za-z-]+): (.*)$", must(["dpkg-deb", "-f", deb]), re.M))
        check(fields.get("Package") == "tallisk" and fields.get("Version") == version
              and fields.get("Architecture") == "amd64", f"control: {fields}")
        depends = fields.get("Depends", "")
        for lib in ("libc6 (>=", "libcurl4 (>=", "libstdc++6 (>="):
            check(lib in depends, f"Depends lacks {lib}: {depends}")
        control = os.path.join(work, "control")
        must(["dpkg-deb", "-e", deb, control])
        # The settings file is the administrator's, never a conffile dpkg would ask about.
        check(not os.path.exists(os.path.join(control, "conffiles")),
              "the package declares conffiles")
        shellcheck = shutil.which("shellcheck")
        for name in SCRIPTS:
            script = os.path.join(control, name)
            check(os.path.exists(script), f"the package has no {name}")
            mode = stat.S_IMODE(os.stat(script).st_mode)
            check(mode == 0o755, f"{name}: mode {oct(mode)}")
            must(["sh", "-n", script])
            if shellcheck:
                must([shellcheck, script])
        if not shellcheck:
            print("shellcheck is not installed: the maintainer scripts were checked with sh -n only")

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
        with open(os.path.join(root, "usr/share/tallisk/tallisk.env")) as f:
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
                        ignore=lambda _, names: [n for n in names if n.startswith(("tallisk.", "tallisk@"))])
        unit = os.path.join(units, "tallisk.service")
        # The template as an instance of it, the way systemd loads one.
        instance = os.path.join(units, "tallisk@second.service")
        os.symlink("tallisk@.service", instance)
        for checked in (unit, instance):
            r = run(["systemd-analyze", "verify", f"--root={root}", "--man=no", checked])
            check(r.returncode == 0 and not r.stderr.strip(),
                  f"systemd-analyze verify {os.path.basename(checked)}: {r.returncode}\n"
                  f"{r.stdout}{r.stderr}")
        os.remove(instance)
        with open(os.path.join(units, "tallisk@.service")) as f:
            template = f.read()
        for line in ("EnvironmentFile=/etc/tallisk/%i.env", "StateDirectory=tallisk-%i",
                     "WorkingDirectory=/var/lib/tallisk-%i"):
            check(f"\n{line}\n" in template, f"the template unit lacks {line}")

        # The rules' test runs where the package puts it, next to the rules.
        doc = os.path.join(root, "usr/share/doc/tallisk")
        must(["promtool", "test", "rules", os.path.join(doc, "alerts_test.yml")], cwd=doc)
        r = run(["systemd-analyze", "security", "--offline=yes", f"--root={root}",
                 "--threshold=20", unit])
        m = re.search(r"Overall exposure level for tallisk\.service: (\d+\.\d+)", r.stdout)
        check(r.returncode == 0 and m, f"systemd-analyze security:\n{r.stdout}{r.stderr}")
        print(m.group(0))

        # The maintainer scripts in a scratch dpkg database (dpkg runs them with DPKG_ROOT set;
        # no systemd there, so only the files they keep are seen): the settings file appears at
        # the install, root-only; an upgrade keeps the administrator's copy as it is, with no
        # question even under a changed template; remove keeps it; purge takes it away.
        admin = os.path.join(work, "dpkg-root")
        os.makedirs(os.path.join(admin, "var/lib/dpkg/updates"))
        os.makedirs(os.path.join(admin, "var/lib/dpkg/info"))
        open(os.path.join(admin, "var/lib/dpkg/status"), "w").close()

        def dpkg(*args):
            return must(["dpkg", f"--root={admin}", "--force-depends", "--force-not-root",
                         "--force-script-chrootless", "--log=/dev/null", *args],
                        stdin=subprocess.DEVNULL)

        live = os.path.join(admin, "etc/tallisk/tallisk.env")
        out = dpkg("-i", deb)
        check("systemctl enable --now tallisk" in out, f"install says nothing of what to do:\n{out}")
        check("Status: install ok installed" in dpkg("-s", "tallisk"), "not installed")
        env_mode = stat.S_IMODE(os.stat(live).st_mode)
        check(env_mode == 0o600, f"installed tallisk.env mode {oct(env_mode)}")
        with open(os.path.join(root, "usr/share/tallisk/tallisk.env")) as f, open(live) as g:
            check(f.read() == g.read(), "the settings file is not the template")

        mine = "VEEAM_API_USER=admin\nVEEAM_API_PASSWORD='a$b#c\\d'\n"
        with open(live, "w") as f:
            f.write(mine)
        os.chmod(live, 0o640)
        upgraded = os.path.join(work, "upgrade")
        must(["dpkg-deb", "-R", deb, upgraded])
        with open(os.path.join(upgraded, "usr/share/tallisk/tallisk.env"), "a") as f:
            f.write("#NEW_SETTING=1\n")
        control_file = os.path.join(upgraded, "DEBIAN/control")
        with open(control_file) as f:
            text = f.read().replace(f"Version: {version}\n", f"Version: {version}+1\n")
        with open(control_file, "w") as f:
            f.write(text)
        newer = os.path.join(work, "newer.deb")
        must(["dpkg-deb", "--root-owner-group", "-b", upgraded, newer])
        out = dpkg("-i", newer)
        check(f"Version: {version}+1" in dpkg("-s", "tallisk"), "the upgrade did not install")
        with open(live) as f:
            check(f.read() == mine, "the upgrade changed the administrator's settings file")
        check(stat.S_IMODE(os.stat(live).st_mode) == 0o640, "the upgrade changed the file's mode")
        check("systemctl enable" not in out, f"the upgrade repeats the first-install advice:\n{out}")

        dpkg("-r", "tallisk")
        check(os.path.exists(live), "remove took the settings file")
        state = os.path.join(admin, "var/lib/private/tallisk")
        os.makedirs(state)
        dpkg("-P", "tallisk")
        for gone in ("etc/tallisk", "var/lib/private/tallisk", "usr/share/tallisk"):
            check(not os.path.lexists(os.path.join(admin, gone)), f"purge left /{gone}")

        # Lintian: no errors (warnings and notes are printed for the reader).
        out, err = lintian.communicate()
        print("lintian:\n" + (out or "(nothing)\n") + err)
        errors = [l for l in out.splitlines() if l.startswith("E:")]
        check(lintian.returncode == 0 and not errors, "lintian reports errors:\n" + "\n".join(errors))
    finally:
        if lintian and lintian.poll() is None:
            lintian.kill()
            lintian.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
    print("package_installs: ok")
