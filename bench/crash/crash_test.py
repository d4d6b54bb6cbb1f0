#!/usr/bin/env python3
"""Crash test of orvane-serveurd; see run.sh beside it for how to run it and what it checks."""
import json
import os
import queue
import random
import re
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lib"))
from orvane_bench import (  # noqa: E402
    TEMPORARY, binary_and_samples, create_patient, create_user, derived_names, finish,
    multipart, new_work, request, seed_from_environment)

USER = "crash"
SUMMARY = re.compile(
    r"StartupRepairService: Repair of .* (finished|cancelled): (\d+) temporary files removed, "
    r"(\d+) derived images made, (\d+) failed")
DERIVED_WAIT = 60.0  # seconds the last restart has to make every derived image
TEMPORARY_AGE = 61.0  # temporary files younger than a minute are kept at start


def summaries(log_path):
    """The startup repair's summary lines in one run's log."""
    text = log_path.read_text(errors="replace")
    return [(m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))) for m in SUMMARY.finditer(text)]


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
    arguments = binary_and_samples()

    uploads = int(os.environ.get("UPLOADS", "100"))
    kills_wanted = int(os.environ.get("KILLS", "10"))
    parallel = int(os.environ.get("PARALLEL", "3"))
    seed = seed_from_environment()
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

    work, source, server = new_work(arguments.binary, "orvane-crash-")
    print(f"seed {seed}, {uploads} uploads, {parallel} at once, SIG{stop_signal}, work folder {work}")

    server.start()
    create_user(server.port, USER)
    patients = [create_patient(server.port, USER, first, last)
                for first, last in (("Jeanne", "Durand"), ("Paul", "Martin"))]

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
    while not summaries(server.logs[-1]) and time.monotonic() < deadline:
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

    all_summaries = [s for log in server.logs for s in summaries(log)]
    final_summaries = summaries(server.logs[-1])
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
    return finish(problems, work)


if __name__ == "__main__":
    sys.exit(main())
