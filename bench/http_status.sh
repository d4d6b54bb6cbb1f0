#!/usr/bin/env bash
# GET /api/status over loopback: orvane-serveurd against nginx with one worker serving the same body
# ({"status":"ok"}) as a static file, both measured with wrk in the same run. Run by hand:
#
#   cmake --preset release && scripts/build-locked release --target orvane-serveurd
#   bench/http_status.sh       # DURATION=10s CONNECTIONS=50 THREADS=1 ROUNDS=3 by default
#
# The two servers are measured in alternating rounds and the medians compared, so that other load on
# the machine weighs on both alike.
#
# The goal is a rate of at least 1.2 times nginx's.
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${DURATION:-10s}"
connections="${CONNECTIONS:-50}"
threads="${THREADS:-1}"
rounds="${ROUNDS:-3}"
binary="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"

if [ ! -x "$binary" ]; then
  echo "No $binary: cmake --preset release && scripts/build-locked release --target orvane-serveurd" >&2
  exit 1
fi
for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup bench installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
# nginx started as root serves files as "nobody": let it in.
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# orvane-serveurd, with a home folder of its own.
ours_port="$(free_port)"
mkdir -p "$work/home" "$work/photos"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  "$binary" --source-folder "$work/photos" --port "$ours_port" >"$work/serveurd.out" 2>"$work/serveurd.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q "listening" "$work/serveurd.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening" "$work/serveurd.out" || { cat "$work/serveurd.err" >&2; exit 1; }

# nginx: one worker, no access log (orvane-serveurd logs no requests either), the body as a file.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/www/api" "$work/nginx/temp"
printf '{"status":"ok"}' >"$work/nginx/www/api/status"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    location = /api/status { default_type application/json; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$nginx_port/api/status" >/dev/null 2>&1 && break
  sleep 0.1
done

[ "$(curl -s "http://127.0.0.1:$ours_port/api/status")" = '{"status":"ok"}' ] || { echo "orvane-serveurd answers wrongly" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nginx_port/api/status")" = '{"status":"ok"}' ] || { echo "nginx answers wrongly" >&2; exit 1; }

measure() { # name url -> prints wrk's summary, sets rate
  local name="$1" url="$2"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$url")"
  echo "== $name"
  echo "$out" | grep -E "Requests/sec|50%|99%|Non-2xx|Socket errors" || true
  rate="$(echo "$out" | awk '/Requests\/sec/ {print $2}')"
}

echo "wrk: $threads thread(s), $connections connections, $duration per run, $rounds alternating rounds, loopback, $(nproc) cores"
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$ours_port/api/status" >/dev/null # warm-up
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$nginx_port/api/status" >/dev/null
ours_rates=()
nginx_rates=()
for round in $(seq "$rounds"); do
  measure "orvane-serveurd, round $round" "http://127.0.0.1:$ours_port/api/status"
  ours_rates+=("$rate")
  measure "nginx (1 worker, static file), round $round" "http://127.0.0.1:$nginx_port/api/status"
  nginx_rates+=("$rate")
done
python3 - "${ours_rates[*]}" "${nginx_rates[*]}" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
o, t = statistics.median(ours), statistics.median(theirs)
ratio = o / t
print(f"median: orvane-serveurd {o:.0f} req/s, nginx {t:.0f} req/s: ratio {ratio:.2f} (goal >= 1.20) -> "
      + ("met" if ratio >= 1.2 else "missed"))
PY
