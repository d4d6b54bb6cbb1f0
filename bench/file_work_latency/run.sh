#!/usr/bin/env bash
# Latency of a patient edit (PUT of a patient, whose information file is written on the file workers)
# while eight large photographs are uploaded at once and their thumbnails and previews made. Each round
# times edits on an idle server, then the same edits during the burst; it prints the median, 90th
# percentile and longest, idle and during the burst, and how long the burst took. Run by hand after
#
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/file_work_latency/run.sh [rounds (3)]
#
# or against another build with ORVANE_SERVEURD=build/asan/src/orvane-serveurd. The photograph (8192 x
# 6144, some 95 MB of fine noise, see make_photo.py) is made once in /tmp/orvane-file-work-latency.jpg.
# Settings (environment): UPLOADS (8), EDIT_EVERY (0.05 s between two edits).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-3}"
server="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"
[ -x "$server" ] || { echo "build $server first (release preset)" >&2; exit 1; }
photo=/tmp/orvane-file-work-latency.jpg
[ -f "$photo" ] || python3 bench/file_work_latency/make_photo.py "$photo"
exec python3 bench/file_work_latency/latency.py --binary "$server" --photo "$photo" --rounds "$rounds"
