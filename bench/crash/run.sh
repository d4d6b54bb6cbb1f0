#!/usr/bin/env bash
# Crash test: kills orvane-serveurd with SIGKILL (or stops it with SIGTERM) at random moments during
# 100 uploads of real photographs, restarts it, and checks what a restart must repair. Builds nothing; run by hand after
#
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/crash/run.sh
#
# or, with the sanitizers, `scripts/build-locked asan --target orvane-serveurd` and
# `ORVANE_SERVEURD=build/asan/src/orvane-serveurd bench/crash/run.sh`.
#
# Settings (environment): UPLOADS (100), KILLS (10: the server is killed this many times, each at a random
# moment of a randomly chosen upload), PARALLEL (3 uploads at once), SEED (random), KEEP=1 keeps the work folder,
# SIGNAL (KILL; TERM stops the server as a service manager does: each stop must end with status 0).
# The shutdown case, under the sanitizers: SIGNAL=TERM KILLS=21 PARALLEL=8 UPLOADS=200 (a SIGTERM lets the
# uploads under way finish, so more uploads are needed for as many stops; the last one often finds none).
#
# What it checks, after a last restart made more than a minute after the last kill (temporary files
# younger than a minute are kept at start, as they may belong to a write still under way):
# - no temporary file (a leading "." and a ".tmp" ending) is left anywhere in the source folder;
# - every upload answered 200 is in "medias" under the answered id, byte for byte as sent;
# - every file in "medias" is a whole copy of a photograph that was sent (nothing half-written);
# - every photograph in "medias" has its thumbnail and preview, whole JPEG files, within a minute of
#   the restart.
# - no sanitizer report in any run's log.
# It prints the figures: kills, answered uploads, temporary files removed by the restarts, and the
# seconds from the last restart until every derived image existed. Exit status 0 when all checks hold.
set -euo pipefail
cd "$(dirname "$0")/../.."

source bench/lib/server.sh
require_server python3

exec python3 bench/crash/crash_test.py --binary "$server" --samples tests/data/samples "$@"
