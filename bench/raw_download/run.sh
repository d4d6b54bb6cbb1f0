#!/usr/bin/env bash
# Memory of raw downloads: 20 simultaneous curl downloads of one 200 MB original from orvane-serveurd,
# and in the same run from nginx (one worker). Reports how much each server's peak resident memory
# (VmHWM in /proc, set back to the current size just before) rose during the downloads. Goal: less than 64 MB for the server.
# Run by hand after a release build of the server:
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/raw_download/run.sh [downloads (20)] [megabytes (200)]
set -euo pipefail
cd "$(dirname "$0")/../.."
downloads="${1:-20}"
megabytes="${2:-200}"
server="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"
[ -x "$server" ] || { echo "build $server first (release preset)" >&2; exit 1; }

work=$(mktemp -d /tmp/orvane-bench-raw.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source bench/lib/server.sh
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

# One patient with one original placed as an upload would leave it (random bytes: nothing compresses).
make_bench_patient "$work"
mkdir -p "$patient_dir/medias" "$work/www"
media_id=original_1700000000000.jpg
head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$patient_dir/medias/$media_id"
ln "$patient_dir/medias/$media_id" "$work/www/original.jpg"
chmod 755 "$work" && chmod -R a+rX "$work/www"

start_server "$work" "$server"

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/original.jpg" -r 0-0 && break
  sleep 0.1
done
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)

# The start-up repair looks at the original (and tries to make its derived images) before the
# downloads begin.
for _ in $(seq 300); do
  grep -q "StartupRepairService: Repair of" "$work/server.log" && break
  sleep 0.1
done

url="http://127.0.0.1:$port/api/users/bench/patients/$patient_id/medias/$media_id/raw"
expected=$(sha256sum <"$patient_dir/medias/$media_id" | cut -d' ' -f1)
[ "$(curl -sf "$url" | sha256sum | cut -d' ' -f1)" = "$expected" ] || { echo "the download differs" >&2; exit 1; }

# Downloads all at once; prints the rise of the process's peak memory in MB and the wall time.
download_all() {
  local label=$1 address=$2 pid=$3 before after started ended clients=()
  # The peak so far (the start-up repair reads the original once) is set back to the current size.
  echo 5 >"/proc/$pid/clear_refs"
  before=$(peak_kb "$pid")
  started=$(date +%s.%N)
  for _ in $(seq "$downloads"); do
    curl -sf -o /dev/null "$address" &
    clients+=($!)
  done
  wait "${clients[@]}"
  ended=$(date +%s.%N)
  after=$(peak_kb "$pid")
  python3 -c "import sys; b,a,s,e=map(float,sys.argv[1:]); print(f'$label: peak memory {b/1024:.1f} MB before, {a/1024:.1f} MB after: +{(a-b)/1024:.1f} MB; $downloads x ${megabytes} MB in {e-s:.2f} s')" \
    "$before" "$after" "$started" "$ended"
}
download_all "orvane-serveurd" "$url" "$server_pid"
download_all "nginx (1 worker)" "http://127.0.0.1:$nginx_port/original.jpg" "$nginx_worker"
echo "goal: orvane-serveurd +64 MB at most"
