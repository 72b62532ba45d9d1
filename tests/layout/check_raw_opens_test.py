#!/usr/bin/env python3
"""Runs the raw-open checker on one-file trees: a planted open of each kind
fails, naming its file and line, until the list gives it a reason; calls that
only share a name, and opens in comments or text, pass; a list that counts
more than the code has fails."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checker_cases import verdict  # noqa: E402

CHECKER = sys.argv[1]


def run(body, listed="", where="src/a/a.cpp"):
    """Checks a tree of one file holding `body`, with `listed` as its list."""
    root = tempfile.mkdtemp()
    try:
        path = os.path.join(root, where)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("#include <fstream>\nvoid f() {\n" + body + "}\n")
        list_path = os.path.join(root, "list.txt")
        with open(list_path, "w") as f:
            f.write("# path kind count reason\n" + listed)
        done = subprocess.run([sys.executable, CHECKER, root, list_path], capture_output=True, text=True)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    planted = "raw %s open(s), 0 listed"
    cases = [
        # (body, list, file, exit code, words in the output)
        ("  std::ifstream in(path);\n", "", "src/a/a.cpp", 1, ["src/a/a.cpp:3: 1 " + planted % "stream"]),
        ("  boost::filesystem::ofstream out(path);\n", "", "src/a/a.cpp", 1, ["a.cpp:3: 1 " + planted % "stream"]),
        ("  using std::ifstream;\n  ifstream in(path);\n", "", "src/a/a.cpp", 1, ["a.cpp:4: 1 " + planted % "stream"]),
        ("  FILE* f = fopen(path, \"r\");\n", "", "contrib/x/x.c", 1, ["contrib/x/x.c:3: 1 " + planted % "fopen"]),
        ("  int fd = ::open(path,\n                  O_RDONLY);\n", "", "external/l/l.cpp", 1,
         ["external/l/l.cpp:3: 1 " + planted % "open"]),
        ("  openat(dir, name, O_WRONLY | O_CREAT, 0600);\n", "", "src/a/a.cpp", 1, [planted % "open"]),
        ("  SSL_CTX_use_PrivateKey_file(ctx, path, SSL_FILETYPE_PEM);\n", "", "src/a/a.cpp", 1,
         [planted % "openssl"]),
        ("  ctx.use_certificate_chain_file(path);\n", "", "src/a/a.cpp", 1, [planted % "openssl"]),
        ("  mdb_env_open(env, folder, 0, 0644);\n", "", "src/a/a.cpp", 1, [planted % "lmdb"]),
        ("  boost::filesystem::copy_file(a, b);\n", "", "src/a/a.cpp", 1, [planted % "copy"]),
        ("  std::ifstream a(p);\n  std::ifstream b(q);\n", "src/a/a.cpp stream 1 the one kept\n", "src/a/a.cpp", 1,
         ["a.cpp:3,4: 2 raw stream open(s), 1 listed"]),
        # kept, with its reason
        ("  std::ifstream in(\"/proc/stat\");\n", "src/a/a.cpp stream 1 the kernel's counters\n", "src/a/a.cpp", 0,
         []),
        # the same name, no file opened by it
        ("  storage.open(path);\n  peers::open(path);\n  auto s = open(stream, true);\n"
         "  std::ifstream::in;\n", "", "src/a/a.cpp", 0, []),
        ("  // std::ifstream in(path); fopen(path)\n  log(\"::open(p, O_RDONLY)\");\n", "", "src/a/a.cpp", 0, []),
        ("  std::ifstream in(path);\n", "", "tests/a/a.cpp", 0, []),
        # a list that counts more than the code has, or a line it cannot read
        ("", "src/a/a.cpp fopen 1 gone since\n", "src/a/a.cpp", 1, ["src/a/a.cpp fopen lists 1, the code has 0"]),
        ("", "src/a/a.cpp fopen the count left out\n", "src/a/a.cpp", 1, ["want 'path kind count reason'"]),
    ]
    return verdict(cases, run)


if __name__ == "__main__":
    sys.exit(main())
