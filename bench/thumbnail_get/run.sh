#!/usr/bin/env bash
# wrk fetching one thumbnail from orvane-serveurd and, in the same run, the same file from nginx (one
# worker, a configuration of its own in a temporary folder); then the same for the preview (about
# 300 KB), and for the thumbnail revalidated with If-None-Match (304 without a body, the rate of a grid
# a tablet shows again). Goal: the server reaches at least nginx's rate, with at most its CPU per
# request. Run by hand after a release build of the server:
#   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target orvane-serveurd
#   bench/thumbnail_get/run.sh [seconds (10)] [connections (16)] [wrk threads (1)] [rounds (3)]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-10}"
connections="${2:-16}"
threads="${3:-1}"
rounds="${4:-3}"
server="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"
photo=tests/data/samples/iphone_hdr_NO.jpg
[ -x "$server" ] || { echo "build $server first (release preset)" >&2; exit 1; }

work=$(mktemp -d /tmp/orvane-bench-thumbnail.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  if [ -n "$server_pid" ] && ! kill -0 "$server_pid" 2>/dev/null; then
    echo "orvane-serveurd ended early; the end of its log:" >&2
    tail -c 3000 "$work/server.log" >&2 || true
    wait "$server_pid"; echo "exit status $?" >&2
  fi
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# With two cores or more, the servers share one core and wrk has another, so that the scheduler does
# not put a server and wrk on one core in some runs and not in others.
on_server_cpu="" on_client_cpu=""
if (($(nproc) >= 2)); then
  on_server_cpu="taskset -c 1" on_client_cpu="taskset -c 0"
fi

source bench/lib/server.sh

# One user with one patient, as the patient endpoints would leave them.
make_bench_patient "$work"

start_server "$work" "$server" $on_server_cpu

base="http://127.0.0.1:$port/api/users/bench/patients/$patient_id/medias"
media_id=$(curl -sf -F "file=@$photo;type=image/jpeg;filename=IMG_0001.jpg" "$base" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
thumbnail_url="$base/$media_id/thumbnail"
thumbnail_file=$(ls "$patient_dir"/thumb/*)
preview_url="$base/$media_id/preview"
preview_file=$(ls "$patient_dir"/preview/*)
echo "thumbnail: $(stat -c %s "$thumbnail_file") bytes, preview: $(stat -c %s "$preview_file") bytes ($media_id)"

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/www"
# nginx workers run as an unprivileged user when started as root: they must be able to read the file.
chmod 755 "$work"
cp "$thumbnail_file" "$work/www/thumbnail.jpg"
cp "$preview_file" "$work/www/preview.jpg"
chmod -R a+rX "$work/www"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { image/jpeg jpg; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
$on_server_cpu nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$nginx_port/thumbnail.jpg" >/dev/null && break
  sleep 0.1
done
cmp <(curl -sf "$thumbnail_url") "$work/www/thumbnail.jpg" || { echo "the two answers differ" >&2; exit 1; }
cmp <(curl -sf "$preview_url") "$work/www/preview.jpg" || { echo "the two previews differ" >&2; exit 1; }
etag_of() { curl -sfI "$1" | tr -d '\r' | awk 'tolower($1) == "etag:" {print $2}'; }
server_etag=$(etag_of "$thumbnail_url")
nginx_etag=$(etag_of "http://127.0.0.1:$nginx_port/thumbnail.jpg")
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $server_etag" "$thumbnail_url")" = 304 ] ||
  { echo "no 304 from orvane-serveurd" >&2; exit 1; }

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# wrk's rate for a URL (with an optional header), and the CPU the serving process spent per request,
# in microseconds.
measure() {
  local url=$1 pid=$2 header=${3:-} before after output requests
  before=$(cpu_ticks "$pid")
  if [ -n "$header" ]; then
    output=$($on_client_cpu wrk -t"$threads" -c"$connections" -d"${seconds}s" -H "$header" "$url")
  else
    output=$($on_client_cpu wrk -t"$threads" -c"$connections" -d"${seconds}s" "$url")
  fi
  after=$(cpu_ticks "$pid")
  echo "$output" >&2
  requests=$(echo "$output" | awk '/requests in/ {print $1}')
  echo "$(echo "$output" | awk '/Requests\/sec/ {print $2}') $(((after - before) * 1000000 / $(getconf CLK_TCK) / requests))"
}
# The two servers are measured in alternating rounds and the medians compared, so that other load on
# the machine weighs on both alike.
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
compare() {
  local label=$1 server_url=$2 nginx_url=$3 server_header=${4:-} nginx_header=${5:-}
  local server_rates=() server_cpus=() nginx_rates=() nginx_cpus=() rate cpu
  for round in $(seq "$rounds"); do
    echo "== $label, round $round: orvane-serveurd" >&2
    read -r rate cpu < <(measure "$server_url" "$server_pid" "$server_header")
    server_rates+=("$rate") server_cpus+=("$cpu")
    echo "== $label, round $round: nginx (1 worker)" >&2
    read -r rate cpu < <(measure "$nginx_url" "$nginx_worker" "$nginx_header")
    nginx_rates+=("$rate") nginx_cpus+=("$cpu")
  done
  python3 - "$label" "${server_rates[*]}" "${server_cpus[*]}" "${nginx_rates[*]}" "${nginx_cpus[*]}" <<'PY'
import statistics, sys
label = sys.argv[1]
sr, sc, nr, nc = ([float(x) for x in arg.split()] for arg in sys.argv[2:])
print(f"-- {label}")
for i, (a, b) in enumerate(zip(sr, nr), 1):
    print(f"round {i}: orvane-serveurd {a:.0f} req/s, nginx {b:.0f} req/s: {a / b:.2f}x")
s, n = statistics.median(sr), statistics.median(nr)
print(f"median: orvane-serveurd {s:.0f} req/s, nginx {n:.0f} req/s: {s / n:.2f}x (goal >= 1.0x)")
print(f"CPU per request (median): orvane-serveurd {statistics.median(sc):.0f} us, nginx {statistics.median(nc):.0f} us")
PY
}
nginx_base="http://127.0.0.1:$nginx_port"
compare "thumbnail GET" "$thumbnail_url" "$nginx_base/thumbnail.jpg"
compare "preview GET" "$preview_url" "$nginx_base/preview.jpg"
compare "thumbnail If-None-Match (304)" "$thumbnail_url" "$nginx_base/thumbnail.jpg" \
  "If-None-Match: $server_etag" "If-None-Match: $nginx_etag"
