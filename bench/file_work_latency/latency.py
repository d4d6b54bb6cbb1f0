#!/usr/bin/env python3
"""Patient edit latency during a burst of large uploads; see run.sh beside it."""
import argparse
import functools
import json
import os
import shutil
import statistics
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lib"))
import orvane_bench  # noqa: E402
from orvane_bench import create_patient, create_user, multipart, new_work, percentile  # noqa: E402

USER = "latency"
# Eight 95 MB uploads under the sanitizers can take minutes.
request = functools.partial(orvane_bench.request, timeout=600)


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
    p90 = percentile(ordered, 0.9)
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

    work, _, server = new_work(arguments.binary, "orvane-file-work-latency-")
    port = server.port
    try:
        server.start()
        create_user(port, USER)
        uploaded = create_patient(port, USER, "Burst", "Patient")
        edited = create_patient(port, USER, "Edit", "Patient")
        print(f"{uploads} uploads of {len(photo) / 1e6:.1f} MB at once, an edit every {every * 1000:.0f} ms; "
              f"{arguments.binary}")
        idle_all, burst_all = [], []
        for round_number in range(1, arguments.rounds + 1):
            idle = [edit(port, edited, n) for n in range(20)]
            statuses = []

            def upload(form):
                statuses.append(request(port, "POST", f"/api/users/{USER}/patients/{uploaded}/medias", *form)[0])

            # Names of their own: photographs of one name at the same moment would be one media.
            threads = [threading.Thread(target=upload, args=(multipart(f"big_{round_number}_{i}.jpg", photo),))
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
        if server.process is not None:
            server.terminate(timeout=120)
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
