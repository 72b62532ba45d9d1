"""Starts that are meant to end: the exit code and what the console showed."""

import os
import selectors
import subprocess
import time

from .node import scaled

# The first line a start logs, once every option has been taken; --version
# and --help print it bare, a log line has the time and the level before it.
START_LINE = "ZELD Native 1.1.0 (mainnet)"


def started(line):
    return line != START_LINE and line.endswith(START_LINE)


def run_to_exit(node, extra_args=(), timeout=60, apart=False):
    """Runs `node`'s command line plus `extra_args` to its end; returns the
    exit code and its console output (stdout and stderr in order), or with
    `apart` the exit code, stdout and stderr."""
    p = subprocess.run(node.args() + list(extra_args), env=node.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE if apart else subprocess.STDOUT,
                       timeout=scaled(timeout))
    out = p.stdout.decode("utf-8", errors="replace")
    return (p.returncode, out, p.stderr.decode("utf-8", errors="replace")) if apart else (p.returncode, out)


def run_refused_args(args, env, timeout=60, made=None, stdin=b"", apart=False):
    """Runs a start that its options must end before anything starts; returns
    the exit code and the console (stdout and stderr in order), or with
    `apart` the exit code, stdout and stderr. `stdin` is all the start can
    read there. A start that logs its first line, or makes the folder `made`
    (its data directory), is killed at once and fails: it would run on until
    the limit, which only bounds a node that hangs without a word."""
    proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE if apart else subprocess.STDOUT, close_fds=True)
    # Small enough for the pipe's buffer: the write never waits for a reader.
    try:
        proc.stdin.write(stdin)
        proc.stdin.close()
    except BrokenPipeError:
        pass  # a start ended before it read anything
    deadline = time.monotonic() + scaled(timeout)
    texts = {proc.stdout.fileno(): b""}
    if apart:
        texts[proc.stderr.fileno()] = b""
    with selectors.DefaultSelector() as sel:
        for fd in texts:
            sel.register(fd, selectors.EVENT_READ)
        try:
            while sel.get_map():
                lines = texts[proc.stdout.fileno()].decode("utf-8", errors="replace").splitlines()
                if any(started(line) for line in lines) or (made is not None and os.path.exists(made)):
                    raise AssertionError("the start went on where it should have been refused: %r" % lines[:5])
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no end of a refused start within %d s: %r" % (timeout, texts))
                # The step of the look at `made`; the deadline bounds the whole.
                for key, _ in sel.select(min(left, 0.05)):
                    chunk = os.read(key.fd, 65536)
                    if chunk:
                        texts[key.fd] += chunk
                    else:
                        sel.unregister(key.fd)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
            if apart:
                proc.stderr.close()
    out = [t.decode("utf-8", errors="replace") for t in texts.values()]
    return (proc.returncode, out[0], out[1]) if apart else (proc.returncode, out[0])


def run_refused(node, extra_args=(), timeout=60, **kw):
    """run_refused_args with `node`'s command line plus `extra_args`; its data
    directory, when there is none yet, must not be made."""
    made = None if os.path.exists(node.data_dir) else node.data_dir
    return run_refused_args(node.args() + list(extra_args), node.env(), timeout, made, **kw)


def snapshot(folder):
    """Name, size and modification time of every file under `folder`."""
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            st = os.stat(path)
            out[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return out


def answers_401(node):
    """Whether the node is up and asks for a login; fails at once if it exited."""
    if node.proc.poll() is not None:
        raise AssertionError("node exited with %d during start-up" % node.proc.returncode)
    try:
        return node.client().raw("POST", "/get_height", b"{}")[0] == 401
    except OSError:
        return False
