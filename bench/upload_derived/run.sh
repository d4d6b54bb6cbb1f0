#!/usr/bin/env bash
# End-to-end upload benchmark: 10 photographs of 4000 x 3000 uploaded over HTTP with curl to a release
# orvane-serveurd, one after another, each timed until both its thumbnail and its preview exist; against
# `VIPS_CONCURRENCY=1 vipsthumbnail` making both sizes of the same 10 files (one process for all files
# per size), in alternating rounds of the same run. Then the lowest PSNR of the server's previews
# against an ImageMagick Lanczos reference of the same size. Goal: at least 2.5x vipsthumbnail's speed,
# lowest preview PSNR at least 32 dB. Run by hand after a release build of the server:
#   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target orvane-serveurd
#   bench/upload_derived/run.sh [rounds (3)] [photo folder (/tmp/orvane-upload-derived-photos)]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-3}"
photos="${2:-/tmp/orvane-upload-derived-photos}"
count=10
server="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"
[ -x "$server" ] || { echo "build $server first (release preset)" >&2; exit 1; }

bench/derived_images/make_photos.sh "$photos" "$count"
work=$(mktemp -d /tmp/orvane-bench-upload-derived.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && ! kill -0 "$server_pid" 2>/dev/null; then
    echo "orvane-serveurd ended early; the end of its log:" >&2
    tail -c 3000 "$work/server.log" >&2 || true
  fi
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source bench/lib/server.sh

make_bench_patient "$work"

start_server "$work" "$server"
# Nothing to repair in an empty source folder, but its walk is let finish before timing.
for _ in $(seq 100); do
  grep -q "StartupRepairService: Repair of" "$work/server.log" && break
  sleep 0.1
done

base="http://127.0.0.1:$port/api/users/bench/patients/$patient_id/medias"
mkdir -p "$work/vips"
python3 - "$base" "$patient_dir" "$photos" "$count" "$rounds" "$work" <<'PY'
import json, os, subprocess, sys, time

base, patient_dir, photos, count, rounds, work = sys.argv[1:]
count, rounds = int(count), int(rounds)
files = [os.path.join(photos, f"photo_{i:02d}.jpg") for i in range(1, count + 1)]

def derived(media_id, kind):
    stem, ext = os.path.splitext(media_id)
    folder = "thumb" if kind == "thumb" else "preview"
    return os.path.join(patient_dir, folder, f"{stem}_{kind}{ext}")

def upload_round(r):
    """Seconds for all uploads of round r, each until both derived images exist."""
    start = time.perf_counter()
    for path in files:
        name = f"r{r}_{os.path.basename(path)}"
        answer = subprocess.run(["curl", "-sf", "-F", f"file=@{path};type=image/jpeg;filename={name}", base],
                                check=True, capture_output=True).stdout
        media_id = json.loads(answer)["id"]
        wanted = [derived(media_id, "thumb"), derived(media_id, "preview")]
        deadline = time.perf_counter() + 30
        while not all(os.path.exists(p) for p in wanted):
            if time.perf_counter() > deadline:
                sys.exit(f"no derived images for {media_id}")
            time.sleep(0.001)
    return time.perf_counter() - start

def vips_round():
    start = time.perf_counter()
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    out = os.path.join(work, "vips")
    subprocess.run(["vipsthumbnail", "-s", "400", "-o", f"{out}/%s_thumb.jpg[Q=75]", *files], check=True, env=env)
    subprocess.run(["vipsthumbnail", "-s", "1920", "-o", f"{out}/%s_preview.jpg[Q=90]", *files], check=True, env=env)
    return time.perf_counter() - start

server, vips = [], []
for r in range(1, rounds + 1):
    s = upload_round(r)
    v = vips_round()
    server.append(s)
    vips.append(v)
    print(f"round {r}: uploads {s * 1000 / count:.1f} ms per photograph, "
          f"vipsthumbnail (1 thread) {v * 1000 / count:.1f} ms per photograph: {v / s:.2f}x")
s, v = min(server), min(vips)
print(f"best rounds: uploads {s * 1000 / count:.1f} ms per photograph, vipsthumbnail {v * 1000 / count:.1f} ms: "
      f"{v / s:.2f}x (goal >= 2.5x)")
PY

echo "preview PSNR against an ImageMagick Lanczos reference of the same size (round 1's uploads):"
mkdir -p "$photos/reference"
low=1000
for f in "$photos"/photo_*.jpg; do
  stem=$(basename "$f" .jpg)
  preview=$(ls "$patient_dir"/preview/r1_"${stem}"_*_preview.jpg)
  size=$(identify -format '%wx%h' "$preview")
  ref="$photos/reference/${stem}_${size}.png"
  [ -f "$ref" ] || convert "$f" -filter Lanczos -resize "${size}!" "$ref"
  p=$(compare -metric PSNR "$preview" "$ref" null: 2>&1 || true)
  printf '%s preview %s: %6.2f dB\n' "$stem" "$size" "$p"
  low=$(awk -v a="$low" -v b="$p" 'BEGIN { print (b < a) ? b : a }')
done
echo "lowest preview PSNR: $low dB (goal >= 32 dB)"
