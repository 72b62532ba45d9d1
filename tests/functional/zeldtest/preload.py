"""A library built here with the system's C compiler and preloaded into the
node: how a scenario puts a fault or a moved clock under it."""

import os
import shutil
import subprocess

from .node import Skip, scaled


def build_library(folder, name, source, what):
    """Compiles `source` into `folder`/`name`.so and returns its path; skips without a compiler."""
    cc = shutil.which("cc")
    if cc is None:
        raise Skip("no C compiler (cc) to build the %s library" % what)
    os.makedirs(folder, exist_ok=True)
    source_path = os.path.join(folder, name + ".c")
    library = os.path.join(folder, name + ".so")
    with open(source_path, "w") as f:
        f.write(source)
    r = subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", library, source_path, "-ldl"],
                       capture_output=True, text=True, timeout=scaled(120))
    if r.returncode != 0:
        raise AssertionError("the %s library did not build: %s" % (what, r.stderr[-2000:]))
    return library


def preload_env(library):
    """The environment that loads `library` into the node before any other."""
    preload = os.environ.get("LD_PRELOAD", "")
    return {
        "LD_PRELOAD": library + (" " + preload if preload else ""),
        # A sanitizer runtime loaded as a library of its own wants to be first; the executable's own is first anyway.
        "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"])),
    }


def armed_beside_clock(clock, folder, name, source, what):
    """`source` built into `folder` and loaded ahead of the clock's library; the
    node's environment, and the file whose existence arms the library (its
    source reads the path from the variable the caller sets)."""
    env = clock.env()
    env["LD_PRELOAD"] = build_library(folder, name, source, what) + " " + env["LD_PRELOAD"]
    return env, os.path.join(folder, "armed")
