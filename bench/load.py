#!/usr/bin/env python3
"""Small load clients for bench/run-all.sh, all on loopback and all bounded.

  load.py uploads  PORT COUNT CLIENTS SIZE PREFIX   many small multipart uploads, prints JSON
  load.py verify   DIR COUNT SIZE PREFIX            the uploads above are on disk, byte for byte
  load.py idle     PORT COUNT PATH HOLD_SECONDS     holds COUNT idle keep-alive connections
  load.py latency  PORT COUNT PATH                  fresh-connection GETs, prints the median ms
  load.py startup  PORT COUNT -- CMD...             exec to port answering, prints the median ms
  load.py stall    PORT COUNT KIND HOLD_SECONDS [SENT]
                                                    COUNT requests that stall: KIND "upload" sends
                                                    a head and SENT bytes (1 KiB) of a 64 MiB body, "put" the same
                                                    as a PUT, "download" asks for /data/big.bin and
                                                    reads nothing; held until SIGTERM or HOLD
  load.py fresh    PORT COUNT LISTING UPLOAD        a fresh listing (GET LISTING) and a small
                                                    multipart upload (POST UPLOAD), medians in ms
  load.py probe    PORT COUNT INTERVAL_MS TIMEOUT STOP_AFTER PATH=LEN...
                                                    COUNT GETs, one every INTERVAL_MS, each on a
                                                    fresh connection of its own, taking the paths
                                                    in turn; each must be answered 200 with LEN
                                                    bytes within TIMEOUT seconds; no new probe
                                                    after STOP_AFTER unanswered in a row (0: go
                                                    on); prints JSON with p50, p99 and max in ms
  load.py hammer   PORT SECONDS CLIENTS PATH=LEN... CLIENTS keep-alive clients GET their path
                                                    (client i the i-th, in turn) in a loop for
                                                    SECONDS; every answer 200 with LEN bytes (an
                                                    answer cut by the end of the run excepted);
                                                    prints JSON

Raw sockets and prebuilt requests keep the client's own cost per request low,
so the servers, not the client, set the pace.
"""
import json
import os
import random
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"
BOUNDARY = b"----vandrelbench7f3a9c"


def body_of(prefix, i, size):
    # Deterministic contents, so the verifier can rebuild them.
    return random.Random(f"{prefix}{i}").randbytes(size)


def name_of(prefix, i):
    return f"{prefix}{i:05d}.bin"


def upload_request(port, prefix, i, size):
    part = (b"--" + BOUNDARY + b"\r\n"
            b'Content-Disposition: form-data; name="file"; filename="' + name_of(prefix, i).encode() + b'"\r\n'
            b"Content-Type: application/octet-stream\r\n\r\n"
            + body_of(prefix, i, size) +
            b"\r\n--" + BOUNDARY + b"--\r\n")
    head = (f"POST /api/uploadFile HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY.decode()}\r\n"
            f"Content-Length: {len(part)}\r\n\r\n").encode()
    return head + part


class Conn:
    """One keep-alive connection that reads whole answers (Content-Length or chunked)."""

    def __init__(self, port):
        self.port = port
        self.sock = None
        self.buf = b""

    def open(self):
        self.sock = socket.create_connection((HOST, self.port), timeout=60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def close(self):
        if self.sock:
            self.sock.close()
        self.sock = None

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed by the server")
        self.buf += data

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _take(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def exchange(self, request):
        """Sends one request; returns (status, body, server_closes)."""
        if self.sock is None:
            self.open()
        self.sock.sendall(request)
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            fields[k.strip().lower()] = v.strip()
        if "content-length" in fields:
            body = self._take(int(fields["content-length"]))
        elif "chunked" in fields.get("transfer-encoding", "").lower():
            body = b""
            while True:
                n = int(self._line().split(b";")[0], 16)
                if n == 0:
                    while self._line():
                        pass
                    break
                body += self._take(n)
                self._take(2)
        else:
            body = b""
        closes = "close" in fields.get("connection", "").lower()
        if closes:
            self.close()
        return status, body, closes


def cmd_uploads(port, count, clients, size, prefix):
    requests = [upload_request(port, prefix, i, size) for i in range(count)]
    lock = threading.Lock()
    next_index = [0]
    results = {"ok": 0, "failed": 0, "reconnects": 0, "errors": []}
    start = threading.Barrier(clients + 1)

    def worker():
        conn = Conn(port)
        conn.open()
        ok = failed = reconnects = 0
        errors = []
        start.wait()
        while True:
            with lock:
                i = next_index[0]
                next_index[0] += 1
            if i >= count:
                break
            try:
                status, body, closes = conn.exchange(requests[i])
            except (OSError, ConnectionError, ValueError) as e:
                failed += 1
                errors.append(f"{name_of(prefix, i)}: {e}")
                conn.close()
                reconnects += 1
                continue
            if status == 200:
                ok += 1
            else:
                failed += 1
                errors.append(f"{name_of(prefix, i)}: status {status} {body[:80]!r}")
            if closes:
                reconnects += 1
        conn.close()
        with lock:
            results["ok"] += ok
            results["failed"] += failed
            results["reconnects"] += reconnects
            results["errors"] += errors[:5]

    threads = [threading.Thread(target=worker) for _ in range(clients)]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - t0
    results["seconds"] = seconds
    results["rate"] = results["ok"] / seconds
    results["errors"] = results["errors"][:5]
    print(json.dumps(results))
    return 0 if results["failed"] == 0 else 1


def cmd_verify(directory, count, size, prefix):
    bad = []
    for i in range(count):
        p = os.path.join(directory, name_of(prefix, i))
        try:
            st = os.stat(p)
            if st.st_size != size:
                bad.append(f"{p}: size {st.st_size}")
                continue
            with open(p, "rb") as f:
                if f.read() != body_of(prefix, i, size):
                    bad.append(f"{p}: contents differ")
        except OSError as e:
            bad.append(str(e))
    if bad:
        print(f"{len(bad)} of {count} uploads missing or wrong, e.g. " + "; ".join(bad[:3]))
        return 1
    print(f"all {count} uploads present, {size} bytes each, contents match")
    return 0


def cmd_idle(port, count, path, hold):
    """Opens COUNT connections, makes one request on each and keeps them open,
    idle, until SIGTERM or HOLD seconds; then says how many were still open."""
    stop = [False]
    signal.signal(signal.SIGTERM, lambda *_: stop.__setitem__(0, True))
    request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
    sel = selectors.DefaultSelector()
    socks = []
    pending = {}  # sock -> bytes received so far
    done = 0
    deadline = time.monotonic() + hold
    batch = 256  # connects in flight at once, well inside any listen backlog

    def finish_some(timeout):
        nonlocal done
        for key, _ in sel.select(timeout):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                raise ConnectionError("closed before its answer")
            pending[s] += data
            got = pending[s]
            if b"\r\n\r\n" in got:
                head, rest = got.split(b"\r\n\r\n", 1)
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                if len(rest) >= length:
                    sel.unregister(s)
                    del pending[s]
                    done += 1

    i = 0
    while i < count and not stop[0]:
        while len(pending) < batch and i < count:
            s = socket.create_connection((HOST, port), timeout=10)
            s.sendall(request)
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)
            pending[s] = b""
            socks.append(s)
            i += 1
        finish_some(1)
        if time.monotonic() > deadline:
            break
    while pending and not stop[0] and time.monotonic() < deadline:
        finish_some(1)
    print(f"ready {done}", flush=True)
    while not stop[0] and time.monotonic() < deadline:
        time.sleep(0.05)
    # Still open means the server did not close it: a peek finds no EOF.
    still = 0
    for s in socks:
        try:
            still += s.recv(1, socket.MSG_PEEK) != b""
        except BlockingIOError:
            still += 1
        except OSError:
            pass
    print(f"still_open {still}", flush=True)
    for s in socks:
        s.close()
    return 0


def stall_request(port, kind, i, sent_bytes=1024):
    if kind == "download":
        return f"GET /data/big.bin HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
    part = (b"--" + BOUNDARY + b"\r\n"
            b'Content-Disposition: form-data; name="file"; filename="stalled-' + str(i).encode() + b'.bin"\r\n\r\n')
    sent = part + b"x" * sent_bytes
    if kind == "put":
        return (f"PUT /stall/stalled-{i}.bin HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
                f"Content-Length: {64 << 20}\r\n\r\n").encode() + sent
    return (f"POST /api/uploadFile HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY.decode()}\r\n"
            f"Content-Length: {64 << 20}\r\n\r\n").encode() + sent


def cmd_stall(port, count, kind, hold, sent_bytes=1024):
    """Opens COUNT connections that each send a request (an upload's with
    SENT bytes of its file, 1 KiB by default) and then stall, until SIGTERM or
    HOLD seconds; prints "ready N" once all were sent."""
    stop = [False]
    signal.signal(signal.SIGTERM, lambda *_: stop.__setitem__(0, True))
    deadline = time.monotonic() + hold
    socks = []
    for i in range(count):
        if stop[0] or time.monotonic() > deadline:
            break
        s = socket.create_connection((HOST, port), timeout=10)
        if kind == "download":
            # A reader that takes nothing: the server's answer fills the socket and stops.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(stall_request(port, kind, i, sent_bytes))
        socks.append(s)
    print(f"ready {len(socks)}", flush=True)
    while not stop[0] and time.monotonic() < deadline:
        time.sleep(0.05)
    for s in socks:
        s.close()
    return 0


def cmd_fresh(port, count, listing, upload):
    lt, ut = [], []
    for i in range(count):
        t0 = time.perf_counter()
        c = Conn(port)
        status, _, _ = c.exchange(f"GET {listing} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
        lt.append((time.perf_counter() - t0) * 1000)
        c.close()
        if status != 200:
            print(f"GET {listing} answered {status}", file=sys.stderr)
            return 1
        t0 = time.perf_counter()
        c = Conn(port)
        request = upload_request(port, "fresh-", i, 4096).replace(b"POST /api/uploadFile ", f"POST {upload} ".encode(), 1)
        status, _, _ = c.exchange(request)
        ut.append((time.perf_counter() - t0) * 1000)
        c.close()
        if status != 200:
            print(f"POST {upload} answered {status}", file=sys.stderr)
            return 1
        time.sleep(0.01)
    print(f"{statistics.median(lt):.3f} {statistics.median(ut):.3f}")
    return 0


def cmd_latency(port, count, path):
    request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode()
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        c = Conn(port)
        status, _, _ = c.exchange(request)
        times.append((time.perf_counter() - t0) * 1000)
        c.close()
        if status != 200:
            print(f"GET {path} answered {status}", file=sys.stderr)
            return 1
        time.sleep(0.01)
    print(f"{statistics.median(times):.3f}")
    return 0


def cmd_startup(port, count, argv):
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = t0 + 10
        try:
            while True:
                try:
                    socket.create_connection((HOST, port), timeout=1).close()
                    break
                except OSError:
                    if p.poll() is not None or time.perf_counter() > deadline:
                        print(f"{argv[0]} did not answer on port {port}", file=sys.stderr)
                        return 1
                    time.sleep(0.0002)
            ms = (time.perf_counter() - t0) * 1000
            # Counts only once the started server answers a request.
            status, _, _ = Conn(port).exchange(f"GET / HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
            if status != 200:
                print(f"{argv[0]} answered GET / with {status}", file=sys.stderr)
                return 1
            times.append(ms)
        finally:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        time.sleep(0.05)  # the port is free again before the next start
    print(f"{statistics.median(times):.3f}")
    return 0


def parse_targets(args):
    out = []
    for a in args:
        path, _, length = a.rpartition("=")
        out.append((path, int(length)))
    return out


def percentile(xs, q):
    if not xs:
        return 0.0
    s = sorted(xs)
    return s[min(len(s) - 1, max(0, int(round(q * len(s) + 0.5)) - 1))]


# Each thread's buffer for the bodies it reads into nothing: made and zeroed
# once, not for every answer, which under a heavy load cost the client more
# than a small answer costs the server.
_sink = threading.local()


def sink_buffer(size):
    buf = getattr(_sink, "buf", None)
    if buf is None or len(buf) < size:
        buf = _sink.buf = bytearray(size)
    return buf


def read_answer(sock, deadline, want):
    """Reads one answer with a Content-Length body into nothing; returns
    (status, body_bytes, complete). Stops at deadline (complete False)."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        sock.settimeout(max(0.001, deadline - time.monotonic()))
        data = sock.recv(65536)
        if not data:
            raise ConnectionError("closed before the head")
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = None
    chunked = False
    for line in lines[1:]:
        k, _, v = line.partition(":")
        k = k.strip().lower()
        if k == "content-length":
            length = int(v)
        elif k == "transfer-encoding" and "chunked" in v.lower():
            chunked = True
    if chunked:
        # Small answers only (listings): gather and decode.
        data = rest
        body = 0
        while True:
            while b"\r\n" not in data:
                sock.settimeout(max(0.001, deadline - time.monotonic()))
                more = sock.recv(65536)
                if not more:
                    raise ConnectionError("closed inside a chunked body")
                data += more
            line, data = data.split(b"\r\n", 1)
            n = int(line.split(b";")[0], 16)
            while len(data) < n + 2:
                sock.settimeout(max(0.001, deadline - time.monotonic()))
                more = sock.recv(1 << 20)
                if not more:
                    raise ConnectionError("closed inside a chunked body")
                data += more
            data = data[n + 2:]
            body += n
            if n == 0:
                return status, body - 0, True
    if length is None:
        raise ValueError(f"status {status} without Content-Length")
    got = len(rest)
    view = sink_buffer(min(1 << 20, max(1, length - got)))
    while got < length:
        left = deadline - time.monotonic()
        if left <= 0:
            return status, got, False
        sock.settimeout(left)
        try:
            n = sock.recv_into(view, min(len(view), length - got))
        except socket.timeout:
            return status, got, False
        if n == 0:
            raise ConnectionError(f"closed after {got} of {length} body bytes")
        got += n
    return status, got, True


def cmd_probe(port, count, interval_ms, timeout, stop_after, targets):
    lock = threading.Lock()
    times = []
    failures = []
    unanswered_in_row = [0]
    answered_before_stop = [None]
    stop = [False]

    def one(i, path, length):
        t0 = time.monotonic()
        deadline = t0 + timeout
        try:
            s = socket.create_connection((HOST, port), timeout=timeout)
            try:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
                status, got, complete = read_answer(s, deadline, length)
            finally:
                s.close()
            ms = (time.monotonic() - t0) * 1000
            if not complete:
                why = f"{path}: {got} of {length} bytes within {timeout} s"
            elif status != 200:
                why = f"{path}: status {status}"
            elif got != length:
                why = f"{path}: {got} bytes, want {length}"
            else:
                why = None
        except (OSError, ConnectionError, ValueError) as e:
            ms = (time.monotonic() - t0) * 1000
            why = f"{path}: {e}"
        with lock:
            times.append(ms)
            if why is None:
                unanswered_in_row[0] = 0
            else:
                failures.append(why)
                unanswered_in_row[0] += 1
                if stop_after and unanswered_in_row[0] >= stop_after and not stop[0]:
                    stop[0] = True

    threads = []
    start = time.monotonic()
    for i in range(count):
        with lock:
            if stop[0]:
                break
        at = start + i * interval_ms / 1000
        pause = at - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        path, length = targets[i % len(targets)]
        t = threading.Thread(target=one, args=(i, path, length), daemon=True)
        t.start()
        threads.append(t)
    for t in threads:
        t.join(timeout + 5)
    with lock:
        ts = list(times)
        fs = list(failures)
    print(json.dumps({
        "sent": len(threads), "answered": len(ts) - len(fs), "failed": len(fs), "stopped": stop[0],
        "p50": percentile(ts, 0.50), "p99": percentile(ts, 0.99), "max": max(ts) if ts else 0.0,
        "over_1s": sum(1 for t in ts if t > 1000), "errors": fs[:5],
        "times": [round(t, 3) for t in ts]}))
    return 0


def cmd_pool(files):
    rounds = []
    for f in files:
        with open(f) as fh:
            lines = [l for l in fh.read().splitlines() if l.strip()]
        rounds.append((json.loads(lines[0]), json.loads(lines[1])))
    ts = [t for p, _ in rounds for t in p["times"]]
    probe = {
        "sent": sum(p["sent"] for p, _ in rounds), "answered": sum(p["answered"] for p, _ in rounds),
        "failed": sum(p["failed"] for p, _ in rounds), "stopped": any(p["stopped"] for p, _ in rounds),
        "p50": percentile(ts, 0.50), "p99": percentile(ts, 0.99), "max": max(ts) if ts else 0.0,
        "over_1s": sum(1 for t in ts if t > 1000), "errors": [e for p, _ in rounds for e in p["errors"]][:5],
        "times": ts}
    load = {k: sum(l.get(k, 0) for _, l in rounds) for k in ("answers", "cut", "bytes", "failed")}
    load["errors"] = [e for _, l in rounds for e in l["errors"]][:5]
    print(json.dumps(probe))
    print(json.dumps(load))
    return 0


def cmd_hammer(port, seconds, clients, targets):
    lock = threading.Lock()
    res = {"answers": 0, "cut": 0, "bytes": 0, "failed": 0, "errors": []}
    deadline = time.monotonic() + seconds

    def worker(i):
        path, length = targets[i % len(targets)]
        request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
        answers = cut = total = failed = 0
        errors = []
        s = None
        while time.monotonic() < deadline:
            try:
                if s is None:
                    s = socket.create_connection((HOST, port), timeout=max(0.1, deadline - time.monotonic()))
                s.sendall(request)
                status, got, complete = read_answer(s, deadline, length)
                total += got
                if status != 200:
                    failed += 1
                    errors.append(f"{path}: status {status}")
                elif complete and got != length:
                    failed += 1
                    errors.append(f"{path}: {got} bytes, want {length}")
                elif complete:
                    answers += 1
                else:
                    cut += 1
                if not complete:
                    break
            except socket.timeout:
                if time.monotonic() < deadline:
                    failed += 1
                    errors.append(f"{path}: timed out")
                break
            except (OSError, ConnectionError, ValueError) as e:
                failed += 1
                errors.append(f"{path}: {e}")
                if s is not None:
                    s.close()
                s = None
                time.sleep(0.05)
        if s is not None:
            s.close()
        with lock:
            res["answers"] += answers
            res["cut"] += cut
            res["bytes"] += total
            res["failed"] += failed
            res["errors"] += errors[:3]

    threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 30)
    res["errors"] = res["errors"][:5]
    print(json.dumps(res))
    return 0 if res["failed"] == 0 else 1


def main(a):
    cmd = a[0]
    if cmd == "uploads":
        return cmd_uploads(int(a[1]), int(a[2]), int(a[3]), int(a[4]), a[5])
    if cmd == "verify":
        return cmd_verify(a[1], int(a[2]), int(a[3]), a[4])
    if cmd == "idle":
        return cmd_idle(int(a[1]), int(a[2]), a[3], float(a[4]))
    if cmd == "latency":
        return cmd_latency(int(a[1]), int(a[2]), a[3])
    if cmd == "stall":
        return cmd_stall(int(a[1]), int(a[2]), a[3], float(a[4]), int(a[5]) if len(a) > 5 else 1024)
    if cmd == "fresh":
        return cmd_fresh(int(a[1]), int(a[2]), a[3], a[4])
    if cmd == "probe":
        return cmd_probe(int(a[1]), int(a[2]), float(a[3]), float(a[4]), int(a[5]), parse_targets(a[6:]))
    if cmd == "hammer":
        return cmd_hammer(int(a[1]), float(a[2]), int(a[3]), parse_targets(a[4:]))
    if cmd == "pool":
        return cmd_pool(a[1:])
    if cmd == "startup":
        sep = a.index("--")
        return cmd_startup(int(a[1]), int(a[2]), a[sep + 1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
