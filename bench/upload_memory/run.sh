#!/usr/bin/env bash
# Memory of uploads: 8 simultaneous curl uploads of 100 MB originals to orvane-serveurd. Reports how much
# the server's peak resident memory (VmHWM in /proc, set back to the current size just before) rose
# while they were received, stored and their derived images attempted, and checks that every original
# was stored whole. Goal: less than 200 MB. The bodies are a camera photograph followed by random bytes
# up to the size (decoders stop at the end of the picture; nothing compresses).
# Run by hand after a release build of the server:
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/upload_memory/run.sh [uploads (8)] [megabytes (100)]
set -euo pipefail
cd "$(dirname "$0")/../.."
uploads="${1:-8}"
megabytes="${2:-100}"
photo="${ORVANE_PHOTO:-tests/data/samples/Canon_40D.jpg}"
source bench/lib/server.sh
require_server

make_work upload-memory
field_kb() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }

make_bench_patient "$work"
mkdir -p "$work/bodies"
for i in $(seq "$uploads"); do
  { cat "$photo"; head -c "$((megabytes * 1024 * 1024 - $(stat -c %s "$photo")))" /dev/urandom; } \
    >"$work/bodies/original_$i.jpg"
done

start_server "$work" "$server"

url="http://127.0.0.1:$port/api/users/bench/patients/$patient_id/medias"
before=$(field_kb "$server_pid" VmRSS)
echo 5 >"/proc/$server_pid/clear_refs"
start=$(date +%s.%N)
pids=()
for i in $(seq "$uploads"); do
  curl -sS -o "$work/answer_$i.json" -w '%{http_code}\n' \
    -F "file=@$work/bodies/original_$i.jpg;type=image/jpeg;filename=original_$i.jpg" "$url" \
    >"$work/status_$i" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
peak=$(field_kb "$server_pid" VmHWM)

stored=0
for i in $(seq "$uploads"); do
  status=$(cat "$work/status_$i")
  [ "$status" = 200 ] || { echo "upload $i answered $status: $(cat "$work/answer_$i.json")" >&2; continue; }
  file=$(ls "$patient_dir/medias/" | grep "^original_${i}_")
  cmp -s "$patient_dir/medias/$file" "$work/bodies/original_$i.jpg" && stored=$((stored + 1))
done
leftovers=$(find "$work/source" -name '.orvane.*.tmp' | wc -l)

echo "uploads: $uploads x $megabytes MB in ${elapsed}s; stored whole: $stored/$uploads; temporary files left: $leftovers"
echo "server resident before: $((before / 1024)) MB; peak during: $((peak / 1024)) MB; rise: $(((peak - before) / 1024)) MB (goal < 200 MB)"
