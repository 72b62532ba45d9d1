"""A call looped on a thread of its own while a scenario changes the node,
a keep-alive HTTP caller for it, and probes paced beside it."""

import http.client
import threading
import time

from .node import check, check_eq, scaled


class CallLoop:
    """Runs `step` again and again until stop(); the first exception ends the
    loop and fails stop()."""

    def __init__(self, name, step):
        self.name = name
        self.error = None
        self.done = threading.Event()
        self._step = step
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        try:
            while not self.done.is_set():
                self._step()
        except Exception as e:  # reported by stop
            self.error = e

    def stop(self):
        self.done.set()
        self.thread.join(scaled(60))
        check(not self.thread.is_alive(), "%s: the loop did not end" % self.name)
        check(self.error is None, "%s: the loop failed: %r" % (self.name, self.error))


def fresh_get(port, path):
    """One GET on a connection of its own: when it began, how long it took,
    the status and the body."""
    t0 = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=scaled(30))
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        body = resp.read()
    finally:
        conn.close()
    return t0, time.monotonic() - t0, resp.status, body


def http_caller(port, method, path, body=None, content_type="application/json", kept_alive=False):
    """A call on one connection that checks each answer is 200 (and, with
    `kept_alive`, that the node keeps the connection), returning its body;
    and the connection."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=scaled(60))

    def call():
        conn.request(method, path, body, {"Content-Type": content_type})
        resp = conn.getresponse()
        data = resp.read()
        check_eq(resp.status, 200, "%s answered" % path)
        if kept_alive:
            check(resp.getheader("Connection", "").lower() != "close", "%s's connection was not kept alive" % path)
        return data

    return call, conn


def paced_until(step, pace, least, enough, limit=120):
    """Calls `step` every `pace` seconds, paced from the first call, at least
    `least` times and then until `enough(start)` holds, `start` being when the
    first call began; returns (start, end). The verdict counts what `enough`
    counts, not seconds: `limit` (scaled) only decides how long a fault takes
    to fail, which the caller's own check then reports."""
    start = time.monotonic()
    deadline = start + scaled(limit)
    done = 0
    while done < least or not enough(start):
        if time.monotonic() >= deadline:
            break
        step()
        done += 1
        # Paced from the start, not from each answer: a slow call does not thin the rest out.
        rest = start + done * pace - time.monotonic()
        if rest > 0:
            time.sleep(rest)
    return start, time.monotonic()
