#!/usr/bin/env python3
"""The floor of e2e_bench's scrape figures on this machine: the same measurements (curl on a fresh
connection, curl kept alive, wrk with 16 connections) against bench/floor_server, which answers
with a fixed body of the same size and does nothing else. Run it pinned to the same CPUs as
e2e_bench; a Tallisk figure near the floor's is as good as this machine's loopback allows.

    floor.py <floor_server> [--bytes 1590000,160000,16000000] [--wrk-seconds 10]
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_bench import free_port, keepalive_gets, timed_get, wrk  # noqa: E402
from harness import wait_listening  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    # The text bodies of e2e_bench's sizes: full, a tenth, ten times.
    ap.add_argument("--bytes", default="1590000,160000,16000000")
    ap.add_argument("--wrk-seconds", type=int, default=10)
    args = ap.parse_args()
    for size in (int(b) for b in args.bytes.split(",")):
        port = free_port()
        server = subprocess.Popen([args.server, str(port), str(size)])
        try:
            wait_listening(port)
            url = f"http://127.0.0.1:{port}/metrics"
            fresh = statistics.median(timed_get(url) for _ in range(100))
            kept = statistics.median(keepalive_gets(url, None, 200))
            rate, errors = wrk(url, args.wrk_seconds)
            print(f"[floor {size} bytes] fresh connection {fresh*1000:6.2f} ms   kept-alive "
                  f"{kept*1000:6.2f} ms   wrk 16 connections {rate:7.1f} /s | errors: {errors}")
        finally:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
