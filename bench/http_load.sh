#!/usr/bin/env bash
# Load figures of the HTTP server: wrk on loopback against the redirect of "/" and a small
# metrics-like path at 16 and 1,000 keep-alive connections, then the server's RSS with 10,000
# idle connections. Usage: bench/http_load.sh [build dir with bench/http_bench_server]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
server=$build/bench/http_bench_server
port=${PORT:-18080}
duration=${DURATION:-10s}
ulimit -n 20000

"$server" "$port" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

for path in / /metrics; do
  for conns in 16 1000; do
    echo "== GET $path, $conns keep-alive connections, $duration"
    wrk -t2 -c"$conns" -d"$duration" --latency "http://127.0.0.1:$port$path" |
      grep -E 'Requests/sec|Transfer/sec|Latency |99%|Socket errors|Non-2xx|requests in'
  done
done

echo "== idle connections"
python3 "$here/idle_connections.py" "$port" "$pid" 10000
