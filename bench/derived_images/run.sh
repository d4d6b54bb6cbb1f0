#!/usr/bin/env bash
# Derived images benchmark: the image plug-in against vipsthumbnail, on 20 photographs of 4000 x 3000.
#   1. makes the photographs (make_photos.sh);
#   2. times the plug-in (derived_images_bench: one worker thread, thumbnail 400/Q75 and preview 1920/Q90);
#   3. times vipsthumbnail making the same two files (one process for all files per size), with its
#      default threads and with one thread;
#   4. measures each preview against an ImageMagick Lanczos reference of the same size (PSNR).
# Usage: bench/derived_images/run.sh [WORK_DIR]   (build first: cmake --preset release -DORVANE_BUILD_BENCH=ON,
# then scripts/build-locked release --target derived_images_bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:-/tmp/orvane-derived-images-bench}"
bench="$root/build/release/bench/derived_images/derived_images_bench"
rounds="${ROUNDS:-3}"

mkdir -p "$work/photos" "$work/pixorel" "$work/vips" "$work/vips1" "$work/reference"

if [ "$(ls "$work/photos" | wc -l)" -lt 20 ]; then
  echo "Making 20 photographs of 4000x3000 in $work/photos ..."
  "$root/bench/derived_images/make_photos.sh" "$work/photos" 20
fi
identify -format '%f %wx%h %Q\n' "$work/photos"/photo_01.jpg "$work/photos"/photo_20.jpg
count=$(ls "$work/photos"/*.jpg | wc -l)

echo
echo "== image plug-in (one worker thread, best of $rounds rounds) =="
"$bench" "$work/photos" "$work/pixorel" "$rounds" | tee "$work/pixorel.txt"
plugin_best=$(awk '/^round/ { v = $3 + 0; if (best == "" || v < best) best = v } END { print best }' "$work/pixorel.txt")

time_vips() { # threads label outdir
  local threads="$1" out="$2" best=""
  for r in $(seq 1 "$rounds"); do
    local start end ms
    start=$(date +%s%N)
    VIPS_CONCURRENCY="$threads" vipsthumbnail -s 400 -o "$out/%s_thumb.jpg[Q=75]" "$work/photos"/*.jpg
    VIPS_CONCURRENCY="$threads" vipsthumbnail -s 1920 -o "$out/%s_preview.jpg[Q=90]" "$work/photos"/*.jpg
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

echo
echo "== vipsthumbnail (best of $rounds rounds, both sizes) =="
vips_default=$(time_vips "" "$work/vips")
vips_one=$(time_vips 1 "$work/vips1")
awk -v t="$vips_default" -v n="$count" 'BEGIN { printf "default threads: %d ms in all, %.1f ms per photograph\n", t, t / n }'
awk -v t="$vips_one" -v n="$count" 'BEGIN { printf "one thread:      %d ms in all, %.1f ms per photograph\n", t, t / n }'
echo
echo "== best rounds compared =="
awk -v p="$plugin_best" -v d="$vips_default" -v o="$vips_one" -v n="$count" 'BEGIN {
  printf "plug-in %.1f ms per photograph; vipsthumbnail %.1f ms (default threads), %.1f ms (one thread)\n", p / n, d / n, o / n
  printf "plug-in is %.2fx as fast as vipsthumbnail with its default threads, %.2fx as fast as with one thread\n", d / p, o / p }'

echo
echo "== preview quality: PSNR against an ImageMagick Lanczos reference of the same size =="
low_p=1000; low_v=1000
for f in "$work/photos"/*.jpg; do
  stem=$(basename "$f" .jpg)
  size=$(identify -format '%wx%h' "$work/pixorel/${stem}_preview.jpg")
  ref="$work/reference/${stem}_${size}.png"
  [ -f "$ref" ] || convert "$f" -filter Lanczos -resize "${size}!" "$ref"
  p=$(compare -metric PSNR "$work/pixorel/${stem}_preview.jpg" "$ref" null: 2>&1 || true)
  vsize=$(identify -format '%wx%h' "$work/vips/${stem}_preview.jpg")
  v=$(compare -metric PSNR "$work/vips/${stem}_preview.jpg" "$ref" null: 2>&1 || true)
  tsize=$(identify -format '%wx%h' "$work/pixorel/${stem}_thumb.jpg")
  tref="$work/reference/${stem}_${tsize}.png"
  [ -f "$tref" ] || convert "$f" -filter Lanczos -resize "${tsize}!" "$tref"
  t=$(compare -metric PSNR "$work/pixorel/${stem}_thumb.jpg" "$tref" null: 2>&1 || true)
  vt=$(compare -metric PSNR "$work/vips/${stem}_thumb.jpg" "$tref" null: 2>&1 || true)
  printf '%s  preview %s: plug-in %6.2f dB, vips (%s) %6.2f dB | thumbnail %s: plug-in %6.2f dB, vips %6.2f dB\n' \
    "$stem" "$size" "$p" "$vsize" "$v" "$tsize" "$t" "$vt"
  low_p=$(awk -v a="$low_p" -v b="$p" 'BEGIN { print (b < a) ? b : a }')
  low_v=$(awk -v a="$low_v" -v b="$v" 'BEGIN { print (b < a) ? b : a }')
done
echo "lowest preview PSNR: plug-in $low_p dB, vipsthumbnail $low_v dB"
