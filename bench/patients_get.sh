#!/usr/bin/env bash
# wrk fetching the patient list of one user who has 100 patients, from orvane-serveurd over loopback.
# The patients are created through the API itself (POST /api/users/<id>/patients), so the folders are
# exactly what the server writes. Run by hand after a release build of the server:
#
#   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target orvane-serveurd
#   bench/patients_get.sh        # PATIENTS=100 DURATION=10s CONNECTIONS=50 THREADS=2 by default
set -euo pipefail
cd "$(dirname "$0")/.."

patients="${PATIENTS:-100}"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-50}"
threads="${THREADS:-2}"
binary="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"

if [ ! -x "$binary" ]; then
  echo "No $binary: cmake --preset release && scripts/build-locked release --target orvane-serveurd" >&2
  exit 1
fi
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup bench installs it)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/orvane-bench-patients.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The server stores --source-folder in its preferences: give it a home folder of its own.
port="$(free_port)"
mkdir -p "$work/home" "$work/source"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  "$binary" --source-folder "$work/source" --port "$port" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "listening" "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening" "$work/server.out" || { cat "$work/server.err" >&2; exit 1; }

base="http://127.0.0.1:$port/api/users/bench"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base")" = 201 ] || { echo "could not register the user" >&2; exit 1; }
for i in $(seq "$patients"); do
  curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' \
    --data "{\"firstName\":\"Patient $i\",\"lastName\":\"Bench\"}" "$base/patients" ||
    { echo "could not create patient $i" >&2; exit 1; }
done
count="$(curl -s "$base/patients" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["patients"]))')"
[ "$count" = "$patients" ] || { echo "the list holds $count patients, not $patients" >&2; exit 1; }
bytes="$(curl -s "$base/patients" | wc -c)"

echo "GET /api/users/bench/patients: $patients patients ($bytes bytes), wrk -t$threads -c$connections -d$duration, loopback, $(nproc) cores"
wrk -t"$threads" -c"$connections" -d2s "$base/patients" >/dev/null # warm-up
wrk -t"$threads" -c"$connections" -d"$duration" --latency "$base/patients"
