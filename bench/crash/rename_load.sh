#!/usr/bin/env bash
# Rename-during-upload load: two tablets upload real photographs to the same patients while a third
# corrects those patients' names as fast as it can, for a minute. Builds nothing; run by hand after
#
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/crash/rename_load.sh
#
# or against the sanitizer build with `ORVANE_SERVEURD=build/asan/src/orvane-serveurd`.
#
# Settings (environment): DURATION (60 s), UPLOADERS (2), PATIENTS (2), SEED (random), KEEP=1 keeps the
# work folder.
#
# What it checks once the load ends:
# - every patient id has exactly one folder, with its "_patient_info.json", and no other folder appears;
# - every upload answered 200 is listed under its patient and is on disk byte for byte as sent;
# - no temporary file (a leading "." and a ".tmp" ending) is left anywhere in the source folder, the
#   hidden staging folder of uploads included.
# It prints the answers of the uploads and renames, the renames' latency, and how many acknowledged
# photographs lack a thumbnail or preview. Exit status 0 when all checks hold.
set -euo pipefail
cd "$(dirname "$0")/../.."

source bench/lib/server.sh
require_server python3

exec python3 bench/crash/rename_load.py --binary "$server" --samples tests/data/samples "$@"
