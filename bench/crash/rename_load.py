#!/usr/bin/env python3
"""Rename-during-upload load of orvane-serveurd; see rename_load.sh beside it for how to run it."""
import json
import os
import random
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lib"))
from orvane_bench import (  # noqa: E402
    TEMPORARY, binary_and_samples, create_patient, create_user, derived_names, finish,
    multipart, new_work, percentile, request, seed_from_environment)

USER = "load"


def main():
    arguments = binary_and_samples()

    duration = float(os.environ.get("DURATION", "60"))
    uploaders = int(os.environ.get("UPLOADERS", "2"))
    patient_count = int(os.environ.get("PATIENTS", "2"))
    seed = seed_from_environment()
    rng = random.Random(seed)

    samples = [p.read_bytes() for p in sorted(Path(arguments.samples).rglob("*.jpg")) if p.name != "corrupted.jpg"]
    work, source, server = new_work(arguments.binary, "orvane-rename-")
    print(f"seed {seed}, {uploaders} uploaders and 1 renamer for {duration:.0f} s on {patient_count} patients, "
          f"work folder {work}")
    server.start()
    create_user(server.port, USER)
    patients = [create_patient(server.port, USER, "Jeanne", f"Durand{i}") for i in range(patient_count)]

    lock = threading.Lock()
    acknowledged = []          # (patient id, media id, content index)
    upload_statuses = {}
    rename_statuses = {}
    rename_seconds = []
    counter = [0]
    deadline = time.monotonic() + duration

    def count(table, status):
        with lock:
            table[status] = table.get(status, 0) + 1

    def uploader(worker):
        local = random.Random(seed + worker)
        while time.monotonic() < deadline:
            with lock:
                counter[0] += 1
                number = counter[0]
            patient = local.choice(patients)
            index = local.randrange(len(samples))
            body, headers = multipart(f"load_{number:06d}.jpg", samples[index])
            try:
                status, answer = request(server.port, "POST", f"/api/users/{USER}/patients/{patient}/medias",
                                         body, headers)
            except OSError as error:
                count(upload_statuses, type(error).__name__)
                continue
            count(upload_statuses, status)
            if status == 200:
                with lock:
                    acknowledged.append((patient, json.loads(answer)["id"], index))

    def renamer():
        number = 0
        while time.monotonic() < deadline:
            number += 1
            patient = rng.choice(patients)
            names = {"firstName": rng.choice(["Jeanne", "Paul", "Ada"]), "lastName": f"Durand {number}"}
            started = time.monotonic()
            try:
                status, _ = request(server.port, "PUT", f"/api/users/{USER}/patients/{patient}",
                                    json.dumps(names).encode(), {"Content-Type": "application/json"})
            except OSError as error:
                count(rename_statuses, type(error).__name__)
                continue
            rename_seconds.append(time.monotonic() - started)
            count(rename_statuses, status)

    threads = [threading.Thread(target=uploader, args=(i,)) for i in range(uploaders)]
    threads.append(threading.Thread(target=renamer))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    problems = []
    user_folder = source / f"user_{USER}"
    folders = {}
    for patient in patients:
        found = [f for f in user_folder.iterdir() if f.name.endswith("patient_" + patient)]
        folders[patient] = found
        if len(found) != 1:
            problems.append(f"patient {patient} has {len(found)} folders: {[f.name for f in found]}")
        for folder in found:
            if not (folder / "_patient_info.json").is_file():
                problems.append(f"folder without information file: {folder.name}")
    stray = [f.name for f in user_folder.iterdir() if not any(f.name.endswith("patient_" + p) for p in patients)]
    problems += [f"folder of no patient: {name}" for name in stray]

    listed = {}
    for patient in patients:
        status, body = request(server.port, "GET", f"/api/users/{USER}/patients/{patient}/medias")
        listed[patient] = {m["id"] for m in json.loads(body)["media"]} if status == 200 else set()
        if status != 200:
            problems.append(f"listing of patient {patient} answered {status}")
    missing_derived = 0
    for patient, media_id, index in acknowledged:
        if media_id not in listed[patient]:
            problems.append(f"acknowledged photograph {media_id} not listed under patient {patient}")
            continue
        folder = folders[patient][0]
        if (folder / "medias" / media_id).read_bytes() != samples[index]:
            problems.append(f"acknowledged photograph {media_id} is not as sent")
        thumb, preview = derived_names(media_id)
        if not ((folder / "thumb" / thumb).is_file() and (folder / "preview" / preview).is_file()):
            missing_derived += 1
    server.stop()
    temporaries = [Path(folder) / name for folder, _, files in os.walk(source) for name in files
                   if TEMPORARY.match(name)]
    problems += [f"temporary file left: {path}" for path in temporaries]

    print(f"uploads: {sum(upload_statuses.values())} ({len(acknowledged) / duration:.1f} acknowledged a second), "
          f"answers {dict(sorted(upload_statuses.items(), key=str))}")
    print(f"renames: {sum(rename_statuses.values())}, answers {dict(sorted(rename_statuses.items(), key=str))}, "
          f"latency p50 {percentile(rename_seconds, 0.5) * 1000:.0f} ms, "
          f"p99 {percentile(rename_seconds, 0.99) * 1000:.0f} ms, max {max(rename_seconds, default=0) * 1000:.0f} ms")
    print(f"acknowledged photographs: {len(acknowledged)}, all listed under their patient: "
          f"{not any('not listed' in p for p in problems)}; without thumbnail or preview: {missing_derived}")
    print(f"folders per patient id: {sorted(len(f) for f in folders.values())}; "
          f"temporary files left: {len(temporaries)}")
    return finish(problems, work, shown=50)


if __name__ == "__main__":
    sys.exit(main())
