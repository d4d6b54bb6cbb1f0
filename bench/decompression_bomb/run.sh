#!/usr/bin/env bash
# Decompression bomb benchmark: the peak memory (VmHWM) of orvane-serveurd while clients upload
# pictures that declare huge sizes in small files, two at once, sent as image/jpeg. Each upload must
# still be stored (no content check at upload) and answered 200; its derived images are absent, with a
# log line saying why; the server keeps serving.
#   1. two 16384 x 16384 PNGs of 780 KB each (805 MB each once decoded);
#   2. two progressive JPEGs declaring 16384 x 16384 pixels (1.5 GiB of coefficients each);
#   3. one 24000 x 24000 baseline JPEG (above the pixel limit): it gets its thumbnail and preview
#      through DCT scaling.
# Usage: bench/decompression_bomb/run.sh [release|asan] [WORK_DIR]
# (release: cmake --preset release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,
#  then scripts/build-locked release --target orvane-serveurd)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
preset="${1:-release}"
work="${2:-/tmp/orvane-bomb-bench}"
server="$root/build/$preset/src/orvane-serveurd"
[ -x "$server" ] || { echo "no $server: build it first (see the header of this script)" >&2; exit 1; }

python3 "$root/bench/decompression_bomb/make_pictures.py" "$work/pictures"
rm -rf "$work/home"
mkdir -p "$work/home/photos"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  "$server" --source-folder "$work/home/photos" --port "$port" >"$work/server.out" 2>"$work/server.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do
  curl -sf "$base/api/status" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done

hwm() { awk '/^VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status"; }
rss() { awk '/^VmRSS/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status"; }

curl -sf -X POST "$base/api/users/u" >/dev/null
patient=$(curl -sf -X POST -H 'Content-Type: application/json' -d '{"firstName":"Ada","lastName":"Bomb"}' \
  "$base/api/users/u/patients" | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
folder=$(find "$work/home/photos/user_u" -mindepth 1 -maxdepth 1 -type d | head -1)
echo "server $server (pid $pid), patient folder $folder"
echo "started:                          VmHWM $(hwm), VmRSS $(rss)"

upload() { # file name -> HTTP status
  curl -s -o /dev/null -w '%{http_code}' -F "file=@$1;type=image/jpeg;filename=$2" \
    "$base/api/users/u/patients/$patient/medias"
}

# Both uploads of a pair start together; the answers come once the derived images are done.
pair() { # file stem
  local a b
  upload "$1" "$2_1.jpg" >"$work/status_1" &
  a=$!
  upload "$1" "$2_2.jpg" >"$work/status_2" &
  b=$!
  wait "$a" "$b"
  echo "$(cat "$work/status_1") $(cat "$work/status_2")"
}

derived() { # stem -> counts of stored, thumbnails, previews
  echo "stored $(ls "$folder/medias" | grep -c "^$1" || true)," \
    "thumbnails $(ls "$folder/thumb" 2>/dev/null | grep -c "^$1" || true)," \
    "previews $(ls "$folder/preview" 2>/dev/null | grep -c "^$1" || true)"
}

status=$(pair "$work/pictures/bomb.png" png_bomb)
echo "two 16384x16384 PNGs at once:     VmHWM $(hwm); answers $status; $(derived png_bomb)"
status=$(pair "$work/pictures/progressive.jpg" progressive_bomb)
echo "two progressive 16384² JPEGs:     VmHWM $(hwm); answers $status; $(derived progressive_bomb)"
status=$(upload "$work/pictures/huge.jpg" huge.jpg)
echo "one 24000x24000 baseline JPEG:    VmHWM $(hwm); answer $status; $(derived huge)"
echo "still serving: $(curl -s "$base/api/status")"
echo
echo "log lines that say why (first 3 of $(grep -c 'Image trop grande' "$work/server.log" || true)):"
grep 'Image trop grande' "$work/server.log" | head -3 | cut -c1-220

kill -TERM "$pid"
wait "$pid" || true
trap - EXIT
