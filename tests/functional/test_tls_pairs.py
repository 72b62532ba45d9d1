#!/usr/bin/env python3
"""The RPC servers' TLS pair as an operator gives it and as the node keeps it
in its data directory:

- a pair of each key type the node serves (RSA, RSA-PSS, EC P-256 and P-384,
  Ed25519), and one whose certificate carries a damaged key identifier that
  the server loads beside its key all the same, starts and answers over TLS
  with that certificate;
- the data directory's pair planted as a kill, a lost write or an operator
  leaves it (a foreign or empty certificate staged beside the key, a foreign
  certificate, an empty key or certificate, both empty, a DSA pair, a key or
  a certificate alone, good or empty): one line, and no other,
  on standard error names the file and what to do, exit 1, before the store,
  the lock or the log is made, no file renamed, removed or written, and the
  next start the same; a staged certificate of the key is put in place and
  served;
- the first start's pair is synced before its renames and the folder after
  each of them, the key first; a staged certificate put in place likewise."""

import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import tls  # noqa: E402
from zeldtest.node import Suite, check, check_eq  # noqa: E402
from zeldtest.preload import build_library, preload_env  # noqa: E402
from zeldtest.startup import run_refused  # noqa: E402

PAIR_NAMES = ("rpc_ssl.key", "rpc_ssl.crt", "rpc_ssl.new.key", "rpc_ssl.new.crt")


def answers_over_tls(node, crt, what):
    shown, answer = tls.tls_get(node.rpc_port)
    check(answer.startswith(b"HTTP/1.1 200 ") and b'"status": "OK"' in answer,
          "%s: the answer %r" % (what, answer[:200]))
    check_eq(shown, tls.certificate_der(crt), "%s: the certificate shown" % what)


def damage_key_identifier(crt, out):
    """`crt` with the inner tag of its subject key identifier spoiled: the
    certificate reads, its key is the same, the extension does not parse."""
    der = bytearray(tls.certificate_der(crt))
    at = der.find(bytes([0x06, 0x03, 0x55, 0x1D, 0x0E, 0x04]))  # the identifier's OID, then its OCTET STRING
    check(at >= 0, "a subject key identifier in %s" % crt)
    der[at + 7] = 0x00  # the tag of the OCTET STRING inside, after the outer one's tag and length
    body = base64.b64encode(bytes(der)).decode()
    with open(out, "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n"
                % "\n".join(body[i:i + 64] for i in range(0, len(body), 64)))


def served_key_types(suite):
    node = suite.node("served")
    folder = os.path.join(node.root, "pairs")
    os.makedirs(folder)
    pairs = [(kind, tls.make_pair(folder, kind.replace(" ", ""), newkey))
             for kind, newkey in tls.KEY_TYPES if kind not in ("Ed448", "DSA")]
    key, crt = pairs[0][1]
    damaged = os.path.join(folder, "damaged.crt")
    damage_key_identifier(crt, damaged)
    pairs.append(("RSA, a damaged key identifier", (key, damaged)))
    for kind, (key, crt) in pairs:
        node.extra_args = ["--rpc-ssl-private-key", key, "--rpc-ssl-certificate", crt]
        node.start()
        answers_over_tls(node, crt, kind)
        node.stop()
    check(not any(os.path.exists(os.path.join(node.data_dir, n)) for n in PAIR_NAMES),
          "a pair made beside the given one: %r" % os.listdir(node.data_dir))


def pair_contents(data_dir):
    out = {}
    for name in PAIR_NAMES:
        path = os.path.join(data_dir, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def plant(data_dir, files):
    for name in PAIR_NAMES:
        if os.path.exists(os.path.join(data_dir, name)):
            os.remove(os.path.join(data_dir, name))
    for name, content in files.items():
        with open(os.path.join(data_dir, name), "wb") as f:
            f.write(content)


def broken_data_dir_pairs(suite):
    node = suite.node("kept")
    folder = os.path.join(node.root, "pairs")
    os.makedirs(folder)
    read = lambda path: open(path, "rb").read()
    (a_key, a_crt), (_, b_crt) = tls.make_pair(folder, "a", ["rsa:2048"]), tls.make_pair(folder, "b", ["rsa:2048"])
    d_key, d_crt = tls.make_pair(folder, "dsa", ["dsa:{params}"], tls.dsa_params(folder))
    a_key, a_crt, b_crt, d_key, d_crt = map(read, (a_key, a_crt, b_crt, d_key, d_crt))
    data = node.data_dir
    key, crt, staged = (os.path.join(data, n) for n in ("rpc_ssl.key", "rpc_ssl.crt", "rpc_ssl.new.crt"))

    def what_to_do(certificate):
        return ("; remove rpc_ssl.key and %s from %s to have a new pair made, or give --rpc-ssl-private-key and "
                "--rpc-ssl-certificate" % (certificate, data))

    def remove_alone(name):
        return ("remove %s from %s to have a new pair made, or give --rpc-ssl-private-key and --rpc-ssl-certificate"
                % (name, data))

    rows = [
        ("a foreign staged certificate beside the key", {"rpc_ssl.key": a_key, "rpc_ssl.new.crt": b_crt},
         "%s: is not the key of %s%s" % (key, staged, what_to_do("rpc_ssl.new.crt"))),
        ("an empty staged certificate beside the key", {"rpc_ssl.key": a_key, "rpc_ssl.new.crt": b""},
         "%s: is empty%s" % (staged, what_to_do("rpc_ssl.new.crt"))),
        ("a foreign certificate", {"rpc_ssl.key": a_key, "rpc_ssl.crt": b_crt},
         "%s: is not the key of %s%s" % (key, crt, what_to_do("rpc_ssl.crt"))),
        ("an empty key", {"rpc_ssl.key": b"", "rpc_ssl.crt": a_crt}, "%s: is empty%s" % (key, what_to_do("rpc_ssl.crt"))),
        ("an empty certificate", {"rpc_ssl.key": a_key, "rpc_ssl.crt": b""},
         "%s: is empty%s" % (crt, what_to_do("rpc_ssl.crt"))),
        ("both empty", {"rpc_ssl.key": b"", "rpc_ssl.crt": b""}, "%s: is empty%s" % (key, what_to_do("rpc_ssl.crt"))),
        ("a DSA pair", {"rpc_ssl.key": d_key, "rpc_ssl.crt": d_crt},
         "%s: %s%s" % (key, tls.not_served("DSA"), what_to_do("rpc_ssl.crt"))),
        ("the key alone", {"rpc_ssl.key": a_key}, "%s: is there without its certificate rpc_ssl.crt; put its "
         "certificate beside it as rpc_ssl.crt, or %s" % (key, remove_alone("rpc_ssl.key"))),
        ("an empty key alone", {"rpc_ssl.key": b""},
         "%s: is empty, and rpc_ssl.crt is not beside it; %s" % (key, remove_alone("rpc_ssl.key"))),
        ("the certificate alone", {"rpc_ssl.crt": a_crt}, "%s: is there without its key rpc_ssl.key; put its key "
         "beside it as rpc_ssl.key, or %s" % (crt, remove_alone("rpc_ssl.crt"))),
        ("an empty certificate alone", {"rpc_ssl.crt": b""},
         "%s: is empty, and rpc_ssl.key is not beside it; %s" % (crt, remove_alone("rpc_ssl.crt"))),
    ]
    os.makedirs(data)
    for what, files, line in rows:
        plant(data, files)
        for attempt in ("a start", "the next start"):
            code, out, err = run_refused(node, apart=True)
            # A file the data directory holds is no option's mistake: no hint to the options follows.
            check_eq((code, err.splitlines(), out), (1, [line], ""), "%s with %s" % (attempt, what))
            check_eq(pair_contents(data), files, "the pair's files after %s with %s" % (attempt, what))
            check_eq(sorted(os.listdir(data)), sorted(files), "the data directory after %s with %s" % (attempt, what))

    # Links at the pair's names: read as an operator's files, never written through. Links to nothing were
    # taken for no pair: one was made through them, and its rename failed once the store was open.
    notes = os.path.join(folder, "notes")
    with open(notes, "wb") as f:
        f.write(b"an operator's notes\n")
    gone = os.path.join(folder, "gone")
    link_rows = [
        ("links to nothing", {"rpc_ssl.key": (os.symlink, gone + ".key"), "rpc_ssl.crt": (os.symlink, gone + ".crt")},
         "%s: cannot be read: No such file or directory%s" % (key, what_to_do("rpc_ssl.crt"))),
        *[("a %s link to an operator's file as the key" % kind, {"rpc_ssl.key": (make, notes), "rpc_ssl.crt": a_crt},
           "%s: is not a PEM private key that opens without a pass phrase%s" % (key, what_to_do("rpc_ssl.crt")))
          for kind, make in (("symbolic", os.symlink), ("hard", os.link))],
    ]
    for what, files, line in link_rows:
        plant(data, {name: made for name, made in files.items() if isinstance(made, bytes)})
        for name, made in files.items():
            if not isinstance(made, bytes):
                made[0](made[1], os.path.join(data, name))
        code, out, err = run_refused(node, apart=True)
        check_eq((code, err.splitlines(), out), (1, [line], ""), "a start with %s" % what)
        check_eq(sorted(os.listdir(data)), sorted(files), "the data directory after a start with %s" % what)
        check_eq((open(notes, "rb").read(), os.path.lexists(gone + ".key"), os.path.lexists(gone + ".crt")),
                 (b"an operator's notes\n", False, False), "the operator's files after a start with %s" % what)
        for name in files:
            os.remove(os.path.join(data, name))

    # The key's own certificate, staged: put in place and served.
    plant(data, {"rpc_ssl.key": a_key, "rpc_ssl.new.crt": a_crt})
    node.start()
    answers_over_tls(node, crt, "the completed pair")
    node.stop()
    check_eq(pair_contents(data), {"rpc_ssl.key": a_key, "rpc_ssl.crt": a_crt}, "the pair completed")


# Records in order each fsync (by the path of its descriptor) and each rename
# or link of the node, one line each.
EVENTS_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void note(const char* what, const char* a, const char* b) {
  const char* log = getenv("ZELD_FILE_EVENTS_LOG");
  if (log == NULL) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[8448];
  int n = snprintf(line, sizeof(line), "%s\t%s\t%s\n", what, a, b == NULL ? "" : b);
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  char link[64], path[4096];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  if (n > 0) {
    path[n] = '\0';
    note("fsync", path, NULL);
  }
  return real(fd);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  note("rename", from, to);
  return real(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  note("rename", from, to);
  return real(from, to);
}

int link(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  note("link", from, to);
  return real(from, to);
}
"""


def pair_events(log, data_dir):
    """The recorded steps on the pair's files and their folder, from the first on a pair's file."""
    real = os.path.realpath(data_dir)
    names = {os.path.join(d, n) for d in (data_dir, real) for n in PAIR_NAMES}
    short = lambda p: "DIR" if p in (data_dir, real) else os.path.basename(p) if p in names else None
    steps = []
    with open(log) as f:
        for line in f:
            what, a, b = line.rstrip("\n").split("\t")
            paths = [short(p) for p in (a, b) if p]
            if all(p is not None for p in paths):
                steps.append(" ".join([what] + paths))
    first = next((i for i, s in enumerate(steps) if "rpc_ssl" in s), len(steps))
    return steps[first:]


def pair_synced_before_renames(suite):
    node = suite.node("synced", own_tls_pair=True)
    folder = os.path.join(node.root, "events")
    log = os.path.join(folder, "events.log")
    node.extra_env = dict(preload_env(build_library(folder, "file_events", EVENTS_SOURCE, "file-event")),
                          ZELD_FILE_EVENTS_LOG=log)
    node.start()
    node.stop()
    check_eq(pair_events(log, node.data_dir),
             ["fsync rpc_ssl.new.key", "fsync rpc_ssl.new.crt", "rename rpc_ssl.new.key rpc_ssl.key", "fsync DIR",
              "rename rpc_ssl.new.crt rpc_ssl.crt", "fsync DIR"], "the first start's steps on its pair")

    # A start ended between the renames, and the next one.
    os.rename(os.path.join(node.data_dir, "rpc_ssl.crt"), os.path.join(node.data_dir, "rpc_ssl.new.crt"))
    os.remove(log)
    node.start()
    node.stop()
    check_eq(pair_events(log, node.data_dir),
             ["fsync rpc_ssl.key", "fsync rpc_ssl.new.crt", "rename rpc_ssl.new.crt rpc_ssl.crt", "fsync DIR"],
             "the steps that complete the pair")


if __name__ == "__main__":
    Suite().run(served_key_types, broken_data_dir_pairs, pair_synced_before_renames)
