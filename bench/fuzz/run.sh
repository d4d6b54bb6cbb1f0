#!/usr/bin/env bash
# Builds the libFuzzer targets (multipart reader, EXIF capture date) with clang and
# -fsanitize=fuzzer,address,undefined in build/fuzz, then runs each for the given number of seconds.
# Not part of CI. Usage: bench/fuzz/run.sh [seconds (default 180)] [target...]
# Crashing inputs land in build/fuzz/work/<target>/; the growing corpus stays there between runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-180}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(multipart_reader_fuzz exif_date_fuzz)
fi

build=build/fuzz
# Boost.Stacktrace includes <backtrace.h>, which only g++ finds (it lives in g++'s own include
# folder): clang gets a folder that holds just that header.
mkdir -p "$build/gcc-backtrace"
ln -sf "$(gcc -print-file-name=include)/backtrace.h" "$build/gcc-backtrace/backtrace.h"
# -fno-sanitize=function: clang 14 cannot emit its prologue data for split coroutine functions
# ("Cannot represent a difference across sections").
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_FLAGS="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -isystem $PWD/$build/gcc-backtrace" \
  -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=ON -DORVANE_FUZZ=ON >/dev/null
# The same machine-wide lock as scripts/build-locked: two builds never share the cores.
flock /tmp/orvane-build.lock cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for target in "${targets[@]}"; do
  work="$build/work/$target"
  mkdir -p "$work/corpus" "$work/seeds"
  options=()
  case "$target" in
    multipart_reader_fuzz)
      cp bench/fuzz/seeds/multipart/* "$work/seeds/"
      options=(-dict=bench/fuzz/multipart.dict -max_len=4096)
      ;;
    exif_date_fuzz)
      # The EXIF block sits at the start of a photograph: the first 64 KiB of each sample suffice.
      find tests/data/samples -name '*.jpg' | while read -r sample; do
        head -c 65536 "$sample" >"$work/seeds/$(echo "$sample" | tr '/' '_')"
      done
      options=(-max_len=65536)
      ;;
  esac
  echo "== $target for ${seconds}s"
  if ! "$build/bench/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" "$work/seeds"; then
    echo "== $target found a failing input (see $work/)"
    status=1
  fi
done
exit $status
