#!/usr/bin/env python3
"""Opens N keep-alive connections to a local HTTP server, makes one request on each, then holds
them idle and prints the server's resident memory before and after. Usage:
  idle_connections.py PORT SERVER_PID [N]"""
import socket
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    before = rss_kib(pid)
    request = b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n"
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        reply = b""
        while b"\r\n\r\n" not in reply or not reply.endswith(b"\n\n"):
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("server closed a connection")
            reply += chunk
        held.append(s)
    time.sleep(1)
    after = rss_kib(pid)
    per = (after - before) * 1024 / count
    print(f"idle connections: {count}, server RSS {before} KiB -> {after} KiB, "
          f"{per:.0f} bytes per connection")
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
