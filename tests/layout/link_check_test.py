#!/usr/bin/env python3
"""Configures small projects on the area functions: a clean one passes, and a
link that reaches a later area, or an area a test target does not declare,
fails configuration with the path of targets that reaches it.

Usage: link_check_test.py <cmake> <generator> <cmake module dir>
"""
import os
import shutil
import subprocess
import sys
import tempfile

CMAKE, GENERATOR, MODULES = sys.argv[1:4]

TOP = """cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES NONE)
include(%s/ZeldArea.cmake)
set(ZELD_AREA_NAMES crypto common rpc)
foreach(dir crypto common rpc)
  add_subdirectory(src/${dir})
endforeach()
zeld_check_area_links()
add_subdirectory(tests/crypto)
""" % MODULES.replace("\\", "/")

BASE = {
    "src/crypto/CMakeLists.txt": "zeld_area(crypto)\n",
    "src/common/CMakeLists.txt": "zeld_area(common DEPS crypto)\n",
    "src/rpc/CMakeLists.txt": "zeld_area(rpc DEPS common crypto)\n",
    # A test folder's target, declared as zeld_area_tests declares its own.
    "tests/crypto/CMakeLists.txt": "add_library(test_crypto INTERFACE)\n"
                                   "target_link_libraries(test_crypto INTERFACE crypto)\n"
                                   "zeld_declare_areas(test_crypto crypto)\n",
}
for area in ("crypto", "common", "rpc"):
    BASE["src/%s/%s.h" % (area, area)] = "#pragma once\n"


def configure(extra):
    root = tempfile.mkdtemp()
    try:
        files = dict(BASE, **{"CMakeLists.txt": TOP})
        for path, text in extra.items():
            files[path] = files.get(path, "") + text
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        p = subprocess.run([CMAKE, "-G", GENERATOR, "-S", root, "-B", os.path.join(root, "build")],
                           capture_output=True, text=True)
        # CMake wraps messages at word boundaries.
        return p.returncode, " ".join(p.stderr.split())
    finally:
        shutil.rmtree(root)


cases = [
    ("clean tree", {}, None),
    ("downward links through a target outside the areas",
     {"src/rpc/CMakeLists.txt": "add_library(rpc_extra INTERFACE)\n"
                                "target_link_libraries(rpc_extra INTERFACE common)\n"
                                "target_link_libraries(rpc INTERFACE rpc_extra)\n"}, None),
    ("direct upward link", {"src/crypto/CMakeLists.txt": "target_link_libraries(crypto INTERFACE rpc)\n"},
     "area crypto links rpc, which does not come before it in the link order"),
    ("upward link through an interface target",
     {"src/crypto/CMakeLists.txt": "add_library(crypto_extra INTERFACE)\n"
                                   "target_link_libraries(crypto_extra INTERFACE rpc)\n"
                                   "target_link_libraries(crypto INTERFACE crypto_extra)\n"},
     "area crypto links rpc through crypto -> crypto_extra -> rpc, which does not come before it"),
    ("test target links an undeclared area through a helper",
     {"tests/crypto/CMakeLists.txt": "add_library(crypto_test_helpers INTERFACE)\n"
                                     "target_link_libraries(crypto_test_helpers INTERFACE rpc)\n"
                                     "target_link_libraries(test_crypto INTERFACE crypto_test_helpers)\n"},
     "tests/crypto: test_crypto links rpc (test_crypto -> crypto_test_helpers -> rpc), which it does not declare"),
    ("test target that declares nothing",
     {"tests/crypto/CMakeLists.txt": "add_library(crypto_tool INTERFACE)\n"
                                     "target_link_libraries(crypto_tool INTERFACE common)\n"},
     "tests/crypto: crypto_tool links common (crypto_tool -> common), which it does not declare"),
]
failed = 0
for name, extra, want in cases:
    rc, err = configure(extra)
    ok = rc == 0 if want is None else rc != 0 and want in err
    if not ok:
        print("%s: exit %d, errors: %s" % (name, rc, err))
        failed += 1
sys.exit(1 if failed else 0)
