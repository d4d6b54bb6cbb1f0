#!/usr/bin/env python3
"""Crash test of orvane-serveurd; see run.sh beside it for how to run it and what it checks."""
import argparse
import http.client
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from pathlib import Path

USER = "crash"
TEMPORARY = re.compile(r"^\..+\.tmp$")
SUMMARY = re.compile(
    r"StartupRepairService: Repair of .* (finished|cancelled): (\d+) temporary files removed, "
    r"(\d+) derived images made, (\d+) failed")
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:")
DERIVED_WAIT = 60.0  # seconds the last restart has to make every derived image
TEMPORARY_AGE = 61.0  # temporary files younger than a minute are kept at start


def free_port():
    with socket.socket() as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


def request(port, method, path, body=None, headers=None, timeout=120):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def multipart(file_name, content):
    boundary = uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{file_name}\"\r\n"
            f"Content-Type: image/jpeg\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


class Server:
    """One orvane-serveurd process at a time, with its own home folder; each run logs to its own file."""

    def __init__(self, binary, work, source, port):
        self.binary, self.work, self.source, self.port = binary, work, source, port
        self.home = work / "home"
        self.home.mkdir()
        self.process = None
        self.logs = []
        self.started_at = None

    def start(self):
        log_path = self.work / f"run_{len(self.logs) + 1}.log"
        self.logs.append(log_path)
        env = {key: value for key, value in os.environ.items()
               if key.startswith(("ASAN_", "UBSAN_", "LSAN_")) or key == "PATH"}
        env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                   XDG_DATA_HOME=str(self.home / ".local/share"), XDG_CACHE_HOME=str(self.home / ".cache"))
        with open(log_path, "wb") as log:
            self.started_at = time.monotonic()
            self.process = subprocess.Popen(
                [self.binary, "--source-folder", str(self.source), "--port", str(self.port)],
                stdout=log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"orvane-serveurd ended at start; see {log_path}")
            try:
                if request(self.port, "GET", "/api/status", timeout=2)[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        sys.exit(f"orvane-serveurd did not answer within 60 s; see {log_path}")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def terminate(self):
        """SIGTERM, as a service manager stops it: the exit status and the seconds the stop took."""
        began = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.kill()
            status = "none within 60 s"
        return status, time.monotonic() - began

    def sanitizer_reports(self):
        return [(log, line) for log in self.logs for line in log.read_text(errors="replace").splitlines()
                if SANITIZER.search(line)]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(timeout=60) != 0:
            sys.exit(f"orvane-serveurd did not stop cleanly; see {self.logs[-1]}")

    def summaries(self, log_path):
        text = log_path.read_text(errors="replace")
        return [(m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))) for m in SUMMARY.finditer(text)]


def derived_names(name):
    dot = name.rfind(".")
    base, extension = (name[:dot], name[dot:]) if dot > 0 else (name, "")
    return base + "_thumb" + extension, base + "_preview" + extension


def is_whole_jpeg(path):
    data = path.read_bytes()
    return data[:2] == b"\xff\xd8" and data.rstrip(b"\x00")[-2:] == b"\xff\xd9"


def survey(source):
    """Temporary files, and the photographs in "medias" with whether their derived images exist."""
    temporaries, photographs = [], []
    for folder, _, files in os.walk(source):
        for name in files:
            if TEMPORARY.match(name):
                temporaries.append(Path(folder) / name)
            elif Path(folder).name == "medias":
                patient = Path(folder).parent
                thumb, preview = derived_names(name)
                complete = (patient / "thumb" / thumb).is_file() and (patient / "preview" / preview).is_file()
                photographs.append((Path(folder) / name, complete))
    return temporaries, photographs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--samples", required=True)
    arguments = parser.parse_args()

    uploads = int(os.environ.get("UPLOADS", "100"))
    kills_wanted = int(os.environ.get("KILLS", "10"))
    parallel = int(os.environ.get("PARALLEL", "3"))
    seed = int(os.environ.get("SEED", str(random.randrange(1 << 30))))
    stop_signal = os.environ.get("SIGNAL", "KILL")
    if stop_signal not in ("KILL", "TERM"):
        sys.exit("SIGNAL is KILL or TERM")
    rng = random.Random(seed)

    # Real photographs: the camera samples (the damaged one aside, which no resizer can read).
    samples = sorted(p for p in Path(arguments.samples).rglob("*.jpg") if p.name != "corrupted.jpg")
    big = [p for p in samples if p.stat().st_size > 500_000]
    contents = {}
    jobs = queue.Queue()
    for i in range(uploads):
        # Mostly the large photographs (writes long enough to be cut), some small ones.
        sample = big[i % len(big)] if i % 4 else samples[i % len(samples)]
        name = f"crash_{i:03d}.jpg"
        contents[name] = sample.read_bytes()
        jobs.put(name)

    work = Path(tempfile.mkdtemp(prefix="orvane-crash-"))
    source = work / "source"
    source.mkdir()
    server = Server(os.path.abspath(arguments.binary), work, source, free_port())
    print(f"seed {seed}, {uploads} uploads, {parallel} at once, SIG{stop_signal}, work folder {work}")

    server.start()
    status, _ = request(server.port, "POST", f"/api/users/{USER}")
    assert status in (200, 201), status
    patients = []
    for first, last in (("Jeanne", "Durand"), ("Paul", "Martin")):
        status, body = request(server.port, "POST", f"/api/users/{USER}/patients",
                               json.dumps({"firstName": first, "lastName": last}).encode(),
                               {"Content-Type": "application/json"})
        assert status in (200, 201), (status, body)
        patients.append(json.loads(body)["id"])

    answered = {}      # client name -> (patient id, media id) for each 200
    refused = {}       # client name -> status for other answers
    unanswered = []    # client names whose connection a kill cut
    lock = threading.Lock()
    kills = 0
    last_kill = None
    stops = []         # (exit status, seconds) of each SIGTERM
    # The uploads during which the server is killed; the last kill comes during the last upload, so
    # that the last restart too has something to repair.
    kill_points = sorted(rng.sample(range(1, uploads), max(0, min(kills_wanted, uploads) - 1)))
    kill_points += [uploads] if kills_wanted > 0 else []

    started = [0]  # uploads begun so far

    def upload_worker(alive):
        while alive.is_set():
            try:
                name = jobs.get_nowait()
            except queue.Empty:
                return
            with lock:
                started[0] += 1
            patient = patients[int(name[6:9]) % len(patients)]
            body, headers = multipart(name, contents[name])
            try:
                status, answer = request(server.port, "POST", f"/api/users/{USER}/patients/{patient}/medias",
                                         body, headers)
            except OSError:
                with lock:
                    unanswered.append(name)
                continue
            with lock:
                if status == 200:
                    answered[name] = (patient, json.loads(answer)["id"])
                else:
                    refused[name] = status

    while not jobs.empty():
        alive = threading.Event()
        alive.set()
        workers = [threading.Thread(target=upload_worker, args=(alive,)) for _ in range(parallel)]
        for worker in workers:
            worker.start()
        if kill_points:
            # A random moment of a chosen upload: while its body arrives, is written, or its derived
            # images are made.
            point = kill_points.pop(0)
            while started[0] < point and any(w.is_alive() for w in workers):
                time.sleep(0.001)
            time.sleep(rng.uniform(0.0, 0.25))
            if any(w.is_alive() for w in workers):
                alive.clear()
                if stop_signal == "TERM":
                    stops.append(server.terminate())
                else:
                    server.kill()
                kills += 1
                last_kill = time.monotonic()
        for worker in workers:
            worker.join()
        if not jobs.empty():
            server.start()

    if server.process.poll() is None:
        server.stop()
    temporaries_before, photographs_before = survey(source)
    lacking_before = sum(1 for _, complete in photographs_before if not complete)
    if last_kill is not None:
        time.sleep(max(0.0, last_kill + TEMPORARY_AGE - time.monotonic()))

    # The last restart: everything must be repaired within a minute.
    server.start()
    started = server.started_at
    seconds_until_complete = None
    while time.monotonic() - started < DERIVED_WAIT:
        temporaries, photographs = survey(source)
        if not temporaries and all(complete for _, complete in photographs):
            seconds_until_complete = time.monotonic() - started
            break
        time.sleep(0.1)
    # Let the repair log its summary line before stopping.
    deadline = time.monotonic() + 30
    while not server.summaries(server.logs[-1]) and time.monotonic() < deadline:
        time.sleep(0.1)
    server.stop()

    problems = []
    temporaries, photographs = survey(source)
    problems += [f"temporary file left: {path}" for path in temporaries]
    problems += [f"no thumbnail or preview: {path}" for path, complete in photographs if not complete]
    for path, _ in photographs:
        client = path.name[:9] + ".jpg"
        if path.read_bytes() != contents.get(client):
            problems.append(f"not a whole copy of what was sent: {path}")
        patient = path.parent.parent
        for folder, derived in zip(("thumb", "preview"), derived_names(path.name)):
            if (patient / folder / derived).is_file() and not is_whole_jpeg(patient / folder / derived):
                problems.append(f"derived image not a whole JPEG: {patient / folder / derived}")
    user_folder = source / f"user_{USER}"
    for name, (patient, media_id) in answered.items():
        folders = [f for f in user_folder.iterdir() if f.name.endswith("patient_" + patient)]
        stored = folders[0] / "medias" / media_id if folders else None
        if stored is None or not stored.is_file() or stored.read_bytes() != contents[name]:
            problems.append(f"answered upload {name} ({media_id}) is not on disk as sent")

    problems += [f"sanitizer report in {log.name}: {line}" for log, line in server.sanitizer_reports()]
    problems += [f"SIGTERM ended with status {status}" for status, _ in stops if status != 0]

    all_summaries = [s for log in server.logs for s in server.summaries(log)]
    final_summaries = server.summaries(server.logs[-1])
    print(f"kills: {kills}" + (" (SIGTERM)" if stop_signal == "TERM" else ""))
    if stops:
        seconds = sorted(took for _, took in stops)
        print(f"seconds a SIGTERM took to end the program: median {seconds[len(seconds) // 2]:.2f}, "
              f"longest {seconds[-1]:.2f}")
    print(f"uploads answered 200: {len(answered)}; cut by a kill: {len(unanswered)}; "
          f"other answers: {len(refused)} {sorted(set(refused.values()))}")
    print(f"photographs stored: {len(photographs)} "
          f"({len(photographs) - len(answered)} of them stored but not answered)")
    print(f"before the last restart: {len(temporaries_before)} temporary files, "
          f"{lacking_before} photographs without a thumbnail or preview")
    print(f"temporary files removed: {sum(s[1] for s in all_summaries)} by all restarts, "
          f"{sum(s[1] for s in final_summaries)} by the last one")
    print(f"derived images made by the restarts: {sum(s[2] for s in all_summaries)}, "
          f"failed: {sum(s[3] for s in all_summaries)}")
    if seconds_until_complete is None:
        problems.append(f"derived images or temporary files still missing {DERIVED_WAIT:.0f} s after the restart")
    else:
        print(f"seconds from the last restart until every derived image existed: {seconds_until_complete:.2f}")
    for problem in problems:
        print("FAIL: " + problem)
    print("OK" if not problems else f"{len(problems)} problems")

    if os.environ.get("KEEP") == "1" or problems:
        print(f"work folder kept: {work}")
    else:
        shutil.rmtree(work)
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
