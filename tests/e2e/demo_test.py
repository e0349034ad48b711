"""The demo script as a user runs it: it must keep serving after its sample of the scrape and
leave nothing running after Ctrl-C."""

import os
import pty
import re
import select
import signal
import tempfile
import time

from harness import Process, check, free_port, http, main


def session_members(sid):
    """{pid: command name} of the live processes of a session."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; the fields after it are plain.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        state, session = fields[0], int(fields[3])
        if session == sid and state != "Z":
            out[int(entry)] = comm
    return out


def keeps_serving_until_ctrl_c(script, build_dir):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update({"PORT": str(port), "DEMO_BUILD": build_dir, "ASAN_OPTIONS": "detect_leaks=0"})
    # A session of its own, as a terminal gives it, so Ctrl-C can reach the whole group.
    demo = Process([script], env, new_session=True)
    try:
        demo.wait_line(r"^demo: the job families are in after \d+ s", 120)
        lines = demo.output()
        # Without a terminal, one progress line per task, each with the time left.
        progress = [l for l in lines if re.match(r"demo: (starting|started task)", l)]
        tasks = [re.match(r"demo: started task (\d)/5 \((.*)\); port :%d opens in about (\d+) s$" % port, l)
                 for l in progress if "started task" in l]
        check([(m.group(1), m.group(2)) for m in tasks if m] ==
              [("1", "Login"), ("2", "VBO Organizations"), ("3", "VBR Organizations"),
               ("4", "VBO Jobs"), ("5", "VBR Jobs")], "progress lines:\n" + "\n".join(lines))
        left = [int(m.group(3)) for m in tasks]
        check(left == sorted(left, reverse=True) and left[0] >= 40,
              f"the time left does not count down from about 50 s: {left}")
        demo.wait_line(r"^demo: Tallisk's log follows", 10)
        out = demo.output()
        sample = out[out.index(next(l for l in out if "a sample of the scrape" in l)) + 1:]
        for family in ("veeam_vbr_jobs", "veeam_vbo_jobs"):
            check(f"# TYPE {family} gauge" in sample and
                  any(re.match(family + r"\{status=\"[^\"]*\",tenant=\"[^\"]*\"\} \d+$", l) for l in sample),
                  f"no {family} lines in the sample:\n" + "\n".join(sample))

        # Past the sample: it is still serving.
        time.sleep(3)
        check(demo.proc.poll() is None, f"the demo ended with {demo.proc.returncode}:\n"
              + "\n".join(demo.output()))
        status, _, body = http(f"http://127.0.0.1:{port}/metrics")
        check(status == 200 and b"\nveeam_vbr_jobs{" in body, f"scrape after the sample: {status}")
        members = session_members(demo.proc.pid)
        names = set(members.values())
        check({"tallisk", "console-sim"} <= names, f"processes of the demo: {members}")

        os.killpg(demo.proc.pid, signal.SIGINT)
        demo.proc.wait(20)
        check(demo.proc.returncode == 0, f"exit status after Ctrl-C: {demo.proc.returncode}")
        deadline = time.monotonic() + 10
        while session_members(demo.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = session_members(demo.proc.pid)
        check(not left, f"still running after Ctrl-C: {left}")
    finally:
        if demo.proc.poll() is None:
            os.killpg(demo.proc.pid, signal.SIGKILL)
            demo.proc.wait()
        for pid in session_members(demo.proc.pid):
            os.kill(pid, signal.SIGKILL)


def make_demo_ctrl_c_is_success(script, build_dir):
    """`make demo` on a terminal, ended with Ctrl-C as the demo says: status 0, and no make error
    line (make would die of the interrupt and call the recipe failed)."""
    work = tempfile.mkdtemp(prefix="tallisk-make-demo-")
    with open(os.path.join(work, "Makefile"), "w") as f:
        f.write(f"demo:\n\t@{script}\n")  # the recipe of the project's own demo target
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update({"PORT": str(free_port()), "DEMO_BUILD": build_dir, "ASAN_OPTIONS": "detect_leaks=0"})
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("bash", ["bash", "-c", "make --no-print-directory demo; echo \"make demo: $?\""], env)
    out = b""

    def read_until(pattern, timeout):
        nonlocal out
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, out):
                return
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                try:
                    out += os.read(fd, 65536)
                except OSError:  # the terminal closed
                    break
        check(re.search(pattern, out), f"no {pattern!r} within {timeout}s:\n{out.decode(errors='replace')}")

    try:
        read_until(rb"demo: Tallisk's log follows", 120)
        os.write(fd, b"\x03")  # Ctrl-C, as the terminal sends it
        read_until(rb"make demo: \d+", 30)
        text = out.decode(errors="replace")
        check("make demo: 0" in text, f"make demo did not end with status 0:\n{text}")
        check("make: ***" not in text, f"make reported an error:\n{text}")
        check("demo: stopped" in text, f"the demo did not say it stopped:\n{text}")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)


if __name__ == "__main__":
    main({"keeps_serving_until_ctrl_c": keeps_serving_until_ctrl_c,
          "make_demo_ctrl_c_is_success": make_demo_ctrl_c_is_success})
