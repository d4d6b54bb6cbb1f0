#!/usr/bin/env python3
"""Patient edit latency during a burst of large uploads; see run.sh beside it."""
import argparse
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import shutil
from pathlib import Path

USER = "latency"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def request(port, method, path, body=None, headers=None, timeout=600):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def create_patient(port, first, last):
    status, body = request(port, "POST", f"/api/users/{USER}/patients",
                           json.dumps({"firstName": first, "lastName": last}).encode(),
                           {"Content-Type": "application/json"})
    assert status in (200, 201), (status, body)
    return json.loads(body)["id"]


def edit(port, patient, n):
    """One PUT of the patient (a new last name each time); its seconds."""
    began = time.monotonic()
    status, body = request(port, "PUT", f"/api/users/{USER}/patients/{patient}",
                           json.dumps({"firstName": "Edit", "lastName": f"Patient{n % 2}"}).encode(),
                           {"Content-Type": "application/json"})
    took = time.monotonic() - began
    assert status == 200, (status, body)
    return took


def describe(times):
    ordered = sorted(times)
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    return (f"median {statistics.median(ordered) * 1000:7.1f} ms, p90 {p90 * 1000:7.1f} ms, "
            f"longest {ordered[-1] * 1000:7.1f} ms ({len(ordered)} edits)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    uploads = int(os.environ.get("UPLOADS", "8"))
    every = float(os.environ.get("EDIT_EVERY", "0.05"))

    photo = Path(arguments.photo).read_bytes()
    boundary = uuid.uuid4().hex
    upload_headers = {"Content-Type": f"multipart/form-data; boundary={boundary}"}

    def form(name):
        return (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                f"Content-Type: image/jpeg\r\n\r\n").encode() + photo + f"\r\n--{boundary}--\r\n".encode()

    work = Path(tempfile.mkdtemp(prefix="orvane-file-work-latency-"))
    (work / "source").mkdir()
    home = work / "home"
    env = {key: value for key, value in os.environ.items() if key.startswith(("ASAN_", "UBSAN_")) or key == "PATH"}
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"))
    port = free_port()
    log = open(work / "server.log", "wb")
    server = subprocess.Popen([arguments.binary, "--source-folder", str(work / "source"), "--port", str(port)],
                              stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                if request(port, "GET", "/api/status", timeout=2)[0] == 200:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline or server.poll() is not None:
                sys.exit(f"orvane-serveurd did not start; see {work / 'server.log'}")
            time.sleep(0.05)
        request(port, "POST", f"/api/users/{USER}")
        uploaded = create_patient(port, "Burst", "Patient")
        edited = create_patient(port, "Edit", "Patient")
        print(f"{uploads} uploads of {len(photo) / 1e6:.1f} MB at once, an edit every {every * 1000:.0f} ms; "
              f"{arguments.binary}")
        idle_all, burst_all = [], []
        for round_number in range(1, arguments.rounds + 1):
            idle = [edit(port, edited, n) for n in range(20)]
            statuses = []

            def upload(body):
                statuses.append(request(port, "POST", f"/api/users/{USER}/patients/{uploaded}/medias",
                                        body, upload_headers)[0])

            # Names of their own: photographs of one name at the same moment would be one media.
            threads = [threading.Thread(target=upload, args=(form(f"big_{round_number}_{i}.jpg"),))
                       for i in range(uploads)]
            began = time.monotonic()
            for thread in threads:
                thread.start()
            burst = []
            n = 0
            while any(thread.is_alive() for thread in threads):
                burst.append(edit(port, edited, n))
                n += 1
                time.sleep(every)
            for thread in threads:
                thread.join()
            took = time.monotonic() - began
            assert statuses == [200] * uploads, statuses
            print(f"round {round_number}: idle  {describe(idle)}")
            print(f"round {round_number}: burst {describe(burst)}; the burst took {took:.1f} s")
            idle_all += idle
            burst_all += burst
        print(f"all rounds: idle  {describe(idle_all)}")
        print(f"all rounds: burst {describe(burst_all)}")
    finally:
        server.terminate()
        server.wait(timeout=120)
        log.close()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
