"""The README's development commands that run the release binary or write a file of the tree, as a
user types them in a checkout:

    make_targets_test.py golden <source> <scratch>   `make golden` in a clean copy of the source
                                                     leaves tests/e2e/golden_scrape.txt as it is
    make_targets_test.py robustness <source>         `make robustness ATTACKS=idle`
    make_targets_test.py soak <source>               `make soak SOAK_ARGS='--hours 1'`

The build trees come from the make targets themselves; under `make test` the release tree is
already built, so robustness and soak only run. JOBS reaches the inner make through MAKEFLAGS.
"""

import difflib
import fcntl
import os
import re
import shutil
import subprocess
import sys
import time

GOLDEN = os.path.join("tests", "e2e", "golden_scrape.txt")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make(cwd, *args):
    """`make <args>` in `cwd`, its output echoed; (status, output).

    Its `build` prerequisite (a configure and a build of the release tree, ending in "built
    build/tallisk") runs under a lock of the tree: the tests run beside each other, and two
    configures of one tree at once could leave it half written. A target without it holds the
    lock until it ends."""
    started = time.monotonic()
    lines = []
    os.makedirs(os.path.join(cwd, "build"), exist_ok=True)
    with open(os.path.join(cwd, "build", ".make_targets_test.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        proc = subprocess.Popen(["make", "--no-print-directory", *args], cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in proc.stdout:
            lines.append(line)
            print(line, end="", flush=True)
            if line.startswith("built build/tallisk"):
                break
    for line in proc.stdout:
        lines.append(line)
        print(line, end="", flush=True)
    status = proc.wait()
    print(f"make {' '.join(args)}: status {status} after {time.monotonic() - started:.0f} s", flush=True)
    return status, "".join(lines)


def clean_copy(source, into):
    """The checkout's files as they are now (tracked and new, not ignored), without its build trees
    or anything else git ignores."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    shutil.rmtree(into, ignore_errors=True)
    for name in sorted(set(listed.decode().split("\0")) - {""}):
        path = os.path.join(source, name)
        if not os.path.lexists(path):  # deleted in the working tree, not yet in git
            continue
        target = os.path.join(into, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(path):
            os.symlink(os.readlink(path), target)
        else:
            shutil.copy2(path, target)


def golden(source, scratch):
    copy = os.path.join(scratch, "make-golden")
    clean_copy(source, copy)
    status, out = make(copy, "golden")
    check(status == 0, f"make golden failed with status {status}")
    check(re.search(r"^wrote .*golden_scrape\.txt$", out, re.M),
          "make golden did not say it wrote the file")
    with open(os.path.join(source, GOLDEN), encoding="utf-8") as f:
        want = f.read()
    with open(os.path.join(copy, GOLDEN), encoding="utf-8") as f:
        got = f.read()
    diff = "".join(difflib.unified_diff(want.splitlines(True), got.splitlines(True), GOLDEN,
                                        "after make golden"))
    check(not diff, "make golden changed the golden file: it is not current, or the command "
                    "writes something else than e2e.golden_scrape compares:\n" + diff)
    shutil.rmtree(copy)  # the compiles stay in ccache


def robustness(source):
    status, out = make(source, "robustness", "ATTACKS=idle")
    check(status == 0, f"make robustness failed with status {status}")
    check(re.search(r"^baseline: .* counts right: True$", out, re.M), "no right baseline scrape")
    # attack, peak RSS, peak descriptors, the scrape during the attack, whether its counts were right
    line = re.search(r"^idle\s+\S+M\s+\d+\s+\d+ms\s+(\S+)\s.*$", out, re.M)
    check(line, "no line for the idle attack")
    check(line.group(1) == "True" and "CRASHED" not in line.group(0),
          f"the idle attack: {line.group(0)}")


def soak(source):
    status, out = make(source, "soak", "SOAK_ARGS=--hours 1")
    check(status == 0, f"make soak failed with status {status}")
    check(re.search(r"^soak: ok$", out, re.M), "the soak did not report ok")


if __name__ == "__main__":
    tests = {"golden": golden, "robustness": robustness, "soak": soak}
    tests[sys.argv[1]](*sys.argv[2:])
    print(f"{sys.argv[1]}: ok")
