"""What the Python benchmark scripts share to drive orvane-serveurd: a free port, HTTP requests, upload
bodies, a server process with a home of its own, the users and patients a load needs, and the report
and work folder at the end. A script imports it after putting this folder on sys.path."""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

TEMPORARY = re.compile(r"^\..+\.tmp$")
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:")


def binary_and_samples():
    """The command line of a load on real photographs: --binary (the server) and --samples (a folder of them)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--samples", required=True)
    return parser.parse_args()


def seed_from_environment():
    """SEED, or a random one: printed by the scripts so that a run can be repeated."""
    return int(os.environ.get("SEED", str(random.randrange(1 << 30))))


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
    """The body and headers of an upload of one JPEG photograph under file_name."""
    boundary = uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{file_name}\"\r\n"
            f"Content-Type: image/jpeg\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def create_user(port, user):
    status, _ = request(port, "POST", f"/api/users/{user}")
    assert status in (200, 201), status


def create_patient(port, user, first, last):
    """The id of a new patient of user."""
    status, body = request(port, "POST", f"/api/users/{user}/patients",
                           json.dumps({"firstName": first, "lastName": last}).encode(),
                           {"Content-Type": "application/json"})
    assert status in (200, 201), (status, body)
    return json.loads(body)["id"]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0.0


def derived_names(name):
    """The names of the thumbnail and preview of the photograph name."""
    dot = name.rfind(".")
    base, extension = (name[:dot], name[dot:]) if dot > 0 else (name, "")
    return base + "_thumb" + extension, base + "_preview" + extension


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

    def terminate(self, timeout=60):
        """SIGTERM, as a service manager stops it: the exit status and the seconds the stop took."""
        began = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            status = f"none within {timeout} s"
        return status, time.monotonic() - began

    def sanitizer_reports(self):
        return [(log, line) for log in self.logs for line in log.read_text(errors="replace").splitlines()
                if SANITIZER.search(line)]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(timeout=60) != 0:
            sys.exit(f"orvane-serveurd did not stop cleanly; see {self.logs[-1]}")


def new_work(binary, prefix):
    """A fresh work folder named with prefix, its empty source folder, and a server (not yet started) on it."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    source = work / "source"
    source.mkdir()
    return work, source, Server(os.path.abspath(binary), work, source, free_port())


def finish(problems, work, shown=None):
    """Prints the problems (the first shown of them) and the verdict, removes the work folder unless
    KEEP=1 or a problem asks for it to be looked at; the exit status."""
    for problem in problems[:shown]:
        print("FAIL: " + problem)
    print("OK" if not problems else f"{len(problems)} problems")
    if os.environ.get("KEEP") == "1" or problems:
        print(f"work folder kept: {work}")
    else:
        shutil.rmtree(work)
    return 0 if not problems else 1
