#!/usr/bin/env bash
# Makes N photographs of 4000 x 3000 in DIR from the sample phone picture with ImageMagick (crops,
# mirror, colour, sharpening and sensor-like noise, so that they differ and carry fine detail, at JPEG
# qualities 88 to 95). Photographs already there are kept.
# Usage: bench/derived_images/make_photos.sh DIR [N (20)]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$1"
count="${2:-20}"
samples="${ORVANE_SAMPLES_DIR:-$root/../shared/samples}"
[ -f "$samples/iphone_hdr_NO.jpg" ] || samples="$root/tests/data/samples"
src="$samples/iphone_hdr_NO.jpg"
mkdir -p "$dir"
for i in $(seq -w 1 "$count"); do
  n=$((10#$i))
  out="$dir/photo_$(printf '%02d' "$n").jpg"
  [ -f "$out" ] && continue
  ops=()
  case $((n % 5)) in
    0) ;;
    1) ops+=(-flop) ;;
    2) ops+=(-crop 2800x2100+$((n * 20))+$((n * 10)) +repage) ;;
    3) ops+=(-modulate 108,115,100) ;;
    4) ops+=(-flip -crop 3000x2250+200+100 +repage) ;;
  esac
  convert "$src" "${ops[@]}" -filter Lanczos -resize 4000x3000! -unsharp 0x1.2+0.8 \
    -attenuate 0.$((3 + n % 4)) +noise Gaussian -sampling-factor 2x2 -quality $((88 + n % 8)) "$out"
done
