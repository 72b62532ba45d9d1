#!/usr/bin/env python3
"""Every file the node is given is read through one reader
(tesso::file_io_utils::read_file: a regular file only, no wait on what stands
at the name, a size bound, the cause in words). This check lists each other
open of a file in src/, contrib/ and external/: a C++ file stream (std:: or
boost::filesystem), fopen/freopen, a POSIX open/openat/creat call, OpenSSL
given a file's name (SSL_CTX_use_*_file, load_verify_locations, BIO_new_file,
PEM_read_ on a FILE*), LMDB's environment open and a file system copy.

scripts/raw_opens.txt gives, for each file that keeps some, how many of each
kind and why. A file with more opens of a kind than listed fails (a new raw
open, until it is reasoned there), and so does one with fewer (the list then
shrinks with the code).

Usage: check_raw_opens.py <source root> [list]   (exits 1 naming each fault)
"""
import os
import re
import sys

FOLDERS = ("src", "contrib", "external")
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")

KINDS = {
    # Named by its namespace, or bare after a using-declaration and followed by the variable it makes.
    "stream": re.compile(r"(?<!using )\b(?:std|boost::filesystem|boost::nowide|bf|fs)::(?:basic_)?(?:i|o)?fstream"
                         r"\b(?!::)|(?<![\w:])(?:basic_)?(?:i|o)?fstream\s+\w+\s*[({;]"),
    "fopen": re.compile(r"(?<![\w.>])(?:std::|::)?f(?:re)?open\s*\("),
    "openssl": re.compile(r"\bSSL(?:_CTX)?_use_\w+_file\b|\bSSL_CTX_load_verify_(?:locations|file|dir)\b|"
                          r"\buse_(?:private_key|rsa_private_key|certificate|certificate_chain|tmp_dh)_file\b|"
                          r"\bload_verify_file\b|\bBIO_new_file\b|\bBIO_read_filename\b|\bX509_STORE_load_\w+\b|"
                          r"\bX509_LOOKUP_load_file\b|\bPEM_read_(?!bio)\w+\s*\("),
    "lmdb": re.compile(r"\bmdb_env_open\b"),
    "copy": re.compile(r"\b(?:std::filesystem|boost::filesystem|bf|fs)::copy_file\s*\("),
}
# A POSIX open: the call (not a method, not a member's definition) with its flags.
POSIX_OPEN = re.compile(r"(?<![\w.>])(?:::)?(open|open64|openat|creat)\s*\(")
FLAGS = re.compile(r"\bO_(?:RDONLY|WRONLY|RDWR|PATH|CREAT)\b")
COMMENT_OR_TEXT = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)


def code_of(text):
    """The text with comments and string literals blanked, lines kept where they were."""
    return COMMENT_OR_TEXT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def call_text(code, start):
    """The call's text from its '(' to the matching ')'."""
    depth, i = 0, start
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return code[start:i + 1]
        i += 1
    return code[start:]


def opens_in(text):
    """{kind: [line numbers]} of the raw opens in one file's text."""
    code = code_of(text)
    found = {}
    for kind, pattern in KINDS.items():
        for m in pattern.finditer(code):
            found.setdefault(kind, []).append(code.count("\n", 0, m.start()) + 1)
    for m in POSIX_OPEN.finditer(code):
        if m.group(1) == "creat" or FLAGS.search(call_text(code, m.end() - 1)):
            found.setdefault("open", []).append(code.count("\n", 0, m.start()) + 1)
    return found


def read_list(path):
    """{(path, kind): (count, reason)}; faults for malformed lines."""
    listed, faults = {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 3)
            if len(parts) < 4 or parts[1] not in list(KINDS) + ["open"] or not parts[2].isdigit():
                faults.append("%s:%d: want 'path kind count reason', kind one of %s" %
                              (path, number, " ".join(sorted(list(KINDS) + ["open"]))))
                continue
            listed[(parts[0], parts[1])] = (int(parts[2]), parts[3])
    return listed, faults


def survey(root):
    """{(path, kind): [line numbers]} over the tree's source folders."""
    seen = {}
    for top in FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for kind, lines in opens_in(f.read()).items():
                        seen[(os.path.relpath(path, root), kind)] = lines
    return seen


def main():
    root = os.path.abspath(sys.argv[1])
    list_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "scripts", "raw_opens.txt")
    listed, faults = read_list(list_path)
    seen = survey(root)
    for (path, kind), lines in sorted(seen.items()):
        count = listed.get((path, kind), (0, ""))[0]
        if len(lines) > count:
            faults.append("%s:%s: %d raw %s open(s), %d listed in %s: read the file through "
                          "tesso::file_io_utils::read_file, or give the reason there" %
                          (path, ",".join(map(str, lines)), len(lines), kind, count, list_path))
    for (path, kind), (count, _) in sorted(listed.items()):
        have = len(seen.get((path, kind), []))
        if have < count:
            faults.append("%s: %s %s lists %d, the code has %d: lower the count" % (list_path, path, kind, count, have))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
