#!/usr/bin/env bash
# Trickled bodies: CONNECTIONS (260) connections from 127.0.0.1 each announce a 1 MiB JSON body
# (a patient creation) and send one byte of it every INTERVAL (20) seconds, while a client on 127.0.0.2
# creates a patient and uploads a photograph every second for DURATION (65) seconds. Reports how many
# of that client's requests were refused (503) or failed and how long they took, and what became of
# the trickling connections (refused at once, cut by the server and after how long, still open).
# Builds nothing; run by hand after
#
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/trickle/run.sh
#
# or against a sanitizer build: ORVANE_SERVEURD=build/asan/src/orvane-serveurd bench/trickle/run.sh.
# Settings (environment): CONNECTIONS, INTERVAL, DURATION, ORVANE_PHOTO (the photograph uploaded).
set -euo pipefail
cd "$(dirname "$0")/../.."
photo="${ORVANE_PHOTO:-tests/data/samples/Canon_40D.jpg}"
source bench/lib/server.sh
require_server python3

make_work trickle
make_bench_patient "$work"
# Each trickling connection holds a descriptor on both sides.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
start_server "$work" "$server"

python3 bench/trickle/trickle.py --port "$port" --patient "$patient_id" --photo "$photo" \
  --connections "${CONNECTIONS:-260}" --interval "${INTERVAL:-20}" --duration "${DURATION:-65}"
