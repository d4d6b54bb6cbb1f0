"""The load of bench/trickle/run.sh: trickling connections and a client that keeps writing."""
import argparse
import asyncio
import json
import statistics
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "lib"))
from orvane_bench import percentile  # noqa: E402


def header(method, target, length, content_type):
    return (f"{method} {target} HTTP/1.1\r\nHost: bench\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


async def read_answer(reader):
    """The status and body of one answer (Content-Length bodies only)."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    body = await reader.readexactly(length) if length else b""
    return status, body


class Trickler:
    """One connection that announces a 1 MiB JSON body and sends a byte of it every interval."""

    def __init__(self):
        self.refused = False  # closed before its header could be answered, at once
        self.answer = None  # the status the server answered, if it did
        self.cut_after = None  # seconds from the header to the server closing the connection

    async def run(self, port, interval, until):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            self.refused = True
            return
        started = time.monotonic()
        try:
            writer.write(header("POST", "/api/users/bench/patients", 1024 * 1024, "application/json"))
            writer.write(b"{")
            await writer.drain()
            while time.monotonic() < until:
                try:
                    data = await asyncio.wait_for(reader.read(4096), timeout=interval)
                except asyncio.TimeoutError:
                    writer.write(b" ")
                    await writer.drain()
                    continue
                if data.startswith(b"HTTP/1.1 "):
                    self.answer = int(data[9:12])
                if not data:
                    break
            else:
                writer.close()
                return
        except (ConnectionError, OSError):
            pass
        elapsed = time.monotonic() - started
        if elapsed < 0.5 and self.answer is None:
            self.refused = True
        else:
            self.cut_after = elapsed
        writer.close()


async def request(port, method, target, body, content_type):
    # From another address of this machine, as another tablet would be: the trickling connections
    # count against the limit of their own address only.
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=("127.0.0.2", 0))
    try:
        writer.write(header(method, target, len(body), content_type) + body)
        await writer.drain()
        return await read_answer(reader)
    finally:
        writer.close()


async def writer_client(port, patient, photo, until, results):
    """A patient creation and an upload each second, each timed."""
    n = 0
    while time.monotonic() < until:
        n += 1
        began = time.monotonic()
        try:
            status, _ = await request(port, "POST", "/api/users/bench/patients",
                                      json.dumps({"firstName": "Trickle", "lastName": f"N{n}"}).encode(),
                                      "application/json")
        except (ConnectionError, OSError, asyncio.IncompleteReadError):
            status = 0
        results.append(("create", status, time.monotonic() - began))
        form = (b"--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t" + str(n).encode() +
                b".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + photo + b"\r\n--b--\r\n")
        began = time.monotonic()
        try:
            status, _ = await request(port, "POST", f"/api/users/bench/patients/{patient}/medias", form,
                                      "multipart/form-data; boundary=b")
        except (ConnectionError, OSError, asyncio.IncompleteReadError):
            status = 0
        results.append(("upload", status, time.monotonic() - began))
        await asyncio.sleep(max(0.0, 1.0 - (time.monotonic() - began)))


def summary(kind, results):
    rows = [r for r in results if r[0] == kind]
    times = sorted(r[2] * 1000 for r in rows)
    busy = sum(1 for r in rows if r[1] == 503)
    ok = sum(1 for r in rows if r[1] == 200)
    failed = sum(1 for r in rows if r[1] == 0)
    other = len(rows) - busy - ok - failed
    p95 = percentile(times, 0.95)
    return (f"{kind}: {len(rows)} requests, {ok} answered 200, {busy} answered 503, {other} other, {failed} without answer; "
            f"latency ms p50 {statistics.median(times) if times else 0:.1f} p95 {p95:.1f} "
            f"max {times[-1] if times else 0:.1f}")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--patient", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--connections", type=int, default=260)
    parser.add_argument("--interval", type=float, default=20)
    parser.add_argument("--duration", type=float, default=65)
    args = parser.parse_args()
    with open(args.photo, "rb") as f:
        photo = f.read()

    until = time.monotonic() + args.duration
    tricklers = [Trickler() for _ in range(args.connections)]
    tasks = [asyncio.create_task(t.run(args.port, args.interval, until)) for t in tricklers]
    await asyncio.sleep(1.0)  # all of them have sent their header
    results = []
    await writer_client(args.port, args.patient, photo, until, results)
    await asyncio.gather(*tasks)

    refused = sum(1 for t in tricklers if t.refused)
    cut = sorted(t.cut_after for t in tricklers if t.cut_after is not None)
    answered = {}
    for t in tricklers:
        if t.answer is not None:
            answered[t.answer] = answered.get(t.answer, 0) + 1
    still = len(tricklers) - refused - len(cut)
    print(f"trickling connections: {len(tricklers)}, refused at once {refused}, cut by the server {len(cut)}"
          + (f" (after {cut[0]:.1f} to {cut[-1]:.1f} s, median {statistics.median(cut):.1f} s)" if cut else "")
          + f", answered {answered or 'nothing'}, open to the end {still}")
    print(summary("create", results))
    print(summary("upload", results))


asyncio.run(main())
