# What the benchmark scripts share to run orvane-serveurd: the program itself (and python3), a work folder
# removed at exit, a free port, a source folder with one user and one patient as the patient endpoints
# would leave them, and a server started on it with a home of its own (so the real preferences keep their
# source folder). Source it from the top of the checkout; it sets the variables it names.

# require_server: sets server to $ORVANE_SERVEURD or the release build, and stops the script with how
# to build it when there is no such program; with the word python3, stops it too when python3 is missing.
require_server() {
  server="${ORVANE_SERVEURD:-build/release/src/orvane-serveurd}"
  if [ ! -x "$server" ]; then
    echo "No $server: cmake --preset release && scripts/build-locked release --target orvane-serveurd" >&2
    exit 1
  fi
  if [ "${1:-}" = python3 ]; then
    command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
  fi
}

# make_work NAME: sets work to a new folder /tmp/orvane-bench-NAME.XXXXXX, removed at exit with the
# server (server_pid, once start_server has set it) stopped first.
make_work() {
  work=$(mktemp -d "/tmp/orvane-bench-$1.XXXXXX")
  server_pid=""
  trap remove_work EXIT
}
remove_work() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# make_bench_patient WORK: makes WORK/source/user_bench/<patient folder>; sets patient_id and patient_dir.
make_bench_patient() {
  patient_id=6a0c2f9e-3c1d-4b7a-9d2e-5f8b1c0a7e42
  patient_dir="$1/source/user_bench/Bench Patient patient_$patient_id"
  mkdir -p "$patient_dir"
  printf '{"firstName":"Bench","lastName":"Patient"}' >"$patient_dir/_patient_info.json"
}

# start_server WORK SERVER [COMMAND PREFIX...]: starts SERVER on WORK/source with its log in
# WORK/server.log, the prefix (for instance taskset) in front of it; sets port and server_pid and
# returns once it answers /api/status (or after 10 s).
start_server() {
  local work="$1" server="$2"
  shift 2
  port=$(free_port)
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    "$@" "$server" --source-folder "$work/source" --port "$port" >/dev/null 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/api/status" >/dev/null && break
    sleep 0.1
  done
}
