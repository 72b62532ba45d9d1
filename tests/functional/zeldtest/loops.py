"""A call looped on a thread of its own while a scenario changes the node,
and a keep-alive HTTP caller for it."""

import http.client
import threading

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
