#!/usr/bin/env python3
"""The lock annotations hold where they matter: each case compiles a copy of
a translation unit with one lock taken out, as this tree compiles it (its
entry in compile_commands.json), and expects clang's lock analysis to refuse
it with the given diagnostic. The unchanged unit must compile first, so a
case cannot pass on a unit that fails for another reason.

Usage: lock_removal_test.py <source dir> <build dir>
Exits 77 (skipped) when the build is not a clang one.
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.abspath(sys.argv[1])
BUILD_DIR = os.path.abspath(sys.argv[2])

# (case, file, text that must appear once, the same text without the lock,
#  the diagnostic expected, the unit that compiles the file when it is a header)
CHAIN_LOCK = "  tools::lock_guard lock(m_chain_lock);\n"
# The connection and server templates are analysed only where they are
# instantiated: their lock removals are seen through http_server_instances.cpp
# alone, the unit that instantiates them for the HTTP handler. A function that
# unit does not instantiate is not checked by these rows.
CONNECTION = "contrib/tesso/include/tesso/net/abstract_tcp_server2.inl"
CONNECTION_UNIT = "contrib/tesso/src/net/http_server_instances.cpp"
SERVER = "contrib/tesso/include/tesso/net/abstract_tcp_server2_server.inl"
SERVER_CONNECT = "contrib/tesso/include/tesso/net/abstract_tcp_server2_connect.inl"
CASES = [
    ("the chain lock of add_miner_notify", "src/cryptonote_core/blockchain.cpp",
     CHAIN_LOCK + "  m_miner_notifiers.push_back", "  m_miner_notifiers.push_back",
     "reading variable 'm_miner_notifiers' requires holding mutex 'm_chain_lock'", None),
    ("the chain lock of add_block_notify", "src/cryptonote_core/blockchain.cpp",
     CHAIN_LOCK + "  m_block_notifiers.push_back", "  m_block_notifiers.push_back",
     "reading variable 'm_block_notifiers' requires holding mutex 'm_chain_lock'", None),
    ("the pool's chain lock of have_tx", "src/cryptonote_core/tx_pool_lookups.cpp",
     "  Blockchain::guard chain_guard(m_chain);\n  return m_chain.txpool_has_tx",
     "  return m_chain.txpool_has_tx",
     "calling function 'txpool_has_tx' requires holding mutex 'm_chain.m_chain_lock'", None),
    ("the pool lock of have_tx_keyimg_as_spent", "src/cryptonote_core/tx_pool_key_images.cpp",
     "  tools::lock_guard<resize_held_pool_mutex> guard(m_pool_lock);\n  const auto spenders",
     "  const auto spenders",
     "reading variable 'm_key_image_spenders' requires holding mutex 'm_pool_lock'", None),
    # A header's lock, seen through a unit that includes it.
    ("the chain lock of set_checkpoints", "src/cryptonote_core/blockchain.h",
     "    guard lock(*this);\n    m_checkpoints = std::move(points);", "    m_checkpoints = std::move(points);",
     "writing variable 'm_checkpoints' requires holding mutex 'm_chain_lock'", "src/cryptonote_core/blockchain.cpp"),
    # The connection's lock, in two helpers that take it themselves.
    ("the connection lock of output_backlogged", CONNECTION,
     "  lock_t lock(m_conn_state.mutex);\n  if (m_conn_state.status != running) return true;\n  if (!backlogged())",
     "  if (m_conn_state.status != running) return true;\n  if (!backlogged())",
     "calling function 'backlogged' requires holding mutex 'm_conn_state.mutex'", CONNECTION_UNIT),
    ("the connection lock of request_callback", CONNECTION,
     "  lock_t lock(m_conn_state.mutex);\n  if (m_conn_state.status != running) return false;\n  auto self",
     "  if (m_conn_state.status != running) return false;\n  auto self",
     "writing variable 'callbacks' requires holding mutex 'm_conn_state.mutex'", CONNECTION_UNIT),
    # The sync handler's progress, read by its progress line while a handshake may restart it.
    ("the progress lock of log_sync_progress", "src/cryptonote_protocol/cryptonote_protocol_handler_receive.inl",
     "    tools::lock_guard progress(m_progress_lock);\n    start_height = m_sync_start_height;",
     "    start_height = m_sync_start_height;",
     "reading variable 'm_sync_start_height' requires holding mutex 'm_progress_lock'",
     "src/cryptonote_protocol/cryptonote_protocol_handler.cpp"),
    ("the miner's template lock of get_mining_address", "src/cryptonote_basic/miner.cpp",
     "  tools::lock_guard lock(m_template_lock);\n  return m_mining_address;", "  return m_mining_address;",
     "reading variable 'm_mining_address' requires holding mutex 'm_template_lock'", None),
    ("the peer list lock of get_peerlist", "src/p2p/net_peerlist.cpp",
     "  tools::lock_guard lock(m_lock);\n  gray.insert(gray.end()", "  gray.insert(gray.end()",
     "reading variable 'm_gray' requires holding mutex 'm_lock'", None),
    # The server's list of the connections it owns, which a stop takes over.
    ("the server's lock of its connection list", SERVER_CONNECT,
     "  tools::lock_guard<tools::mutex> guard(m_connections_mutex);\n  connections_.insert(conn);",
     "  connections_.insert(conn);",
     "reading variable 'connections_' requires holding mutex 'm_connections_mutex'", CONNECTION_UNIT),
    # A rescuer's lock, under which the watcher hands it a context and tells it to quit.
    ("the rescuer's lock of hand_over", SERVER,
     "      tools::lock_guard<tools::mutex> lock(r->lock);\n      r->context = context;", "      r->context = context;",
     "writing variable 'context' requires holding mutex 'r->lock'", CONNECTION_UNIT),
    ("the rescuer's lock of the watcher's end", SERVER,
     "      tools::lock_guard<tools::mutex> lock(r->lock);\n      r->quit = true;", "      r->quit = true;",
     "writing variable 'quit' requires holding mutex 'r->lock'", CONNECTION_UNIT),
    # The publisher's relay, which a stop ends while the server thread relays pool batches.
    ("the publisher lock of close_relay", "src/rpc/zmq_pub.cpp",
     "      tools::lock_guard lock{publisher_mutex};\n      if (relay_closing) return true;",
     "      if (relay_closing) return true;",
     "reading variable 'relay_closing' requires holding mutex 'publisher_mutex'", None),
    # The store's published top, copied under its own lock by the writer and by every reader.
    ("the store's top lock of published_tip", "src/blockchain_db/blockchain_db.cpp",
     "  tools::lock_guard lock(m_tip_lock);\n  return m_published_tip;", "  return m_published_tip;",
     "reading variable 'm_published_tip' requires holding mutex 'm_tip_lock'", None),
    # The key device's command buffers, which every command fills under its guard.
    ("the key device's command guard of get_public_address", "src/device/ledger/device_ledger.cpp",
     "  command_guard guard(*this);\n  send_simple(INS_GET_KEY, 0x01);", "  send_simple(INS_GET_KEY, 0x01);",
     "calling function 'send_simple' requires holding mutex 'command_lock'", None),
    # The process-wide generator's state, drawn from on every thread.
    ("the generator's lock of a draw", "src/crypto/random.cpp",
     "  tools::lock_guard guard(get_random_lock());\n  generate_random_bytes_not_thread_safe",
     "  generate_random_bytes_not_thread_safe",
     "calling function 'generate_random_bytes_not_thread_safe' requires holding mutex 'get_random_lock()'", None),
    # The store: the set of files walked at this start, the blocks allocated
    # for the map, and the reason writes are refused.
    ("the walk cache's lock of check_before_open", "src/blockchain_db/lmdb/store_check.cpp",
     "  tools::lock_guard guard(files.lock);\n  const auto known = files.last.find(data_file);",
     "  const auto known = files.last.find(data_file);",
     "reading variable 'last' requires holding mutex 'files.lock'", None),
    ("the store's allocation lock of open_size_map", "src/blockchain_db/lmdb/db_lmdb.cpp",
     "      tools::lock_guard lock(m_allocation_lock);\n      m_allocated = 0;", "      m_allocated = 0;",
     "writing variable 'm_allocated' requires holding mutex 'm_allocation_lock'", None),
    ("the store's refusal lock of close", "src/blockchain_db/lmdb/db_lmdb.cpp",
     "    tools::lock_guard lock(m_refusal_lock);\n    refused = !m_write_refusal.empty();",
     "    refused = !m_write_refusal.empty();",
     "reading variable 'm_write_refusal' requires holding mutex 'm_refusal_lock'", None),
    # The logging library's own annotated lock.
    ("the logging storage's thread-name lock of setThreadName", "external/logging/src/storage.cpp",
     "  threading::LockGuard guard(m_threadNamesLock);\n  m_threadNames[currentThreadId()] = name;",
     "  m_threadNames[currentThreadId()] = name;",
     "reading variable 'm_threadNames' requires holding mutex 'm_threadNamesLock'", None),
]

# Flags that point at files of this build only the real compile needs.
DROPPED_PAIRS = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD", "-Winvalid-pch"}


def commands():
    path = os.path.join(BUILD_DIR, "compile_commands.json")
    with open(path) as f:
        return {os.path.realpath(e["file"]): e for e in json.load(f)}


def syntax_command(entry, source, overlay):
    """The unit's own command, checking syntax only, on `source`; `overlay`
    is searched first for headers."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, i = [], 0
    while i < len(args):
        a = args[i]
        if a in DROPPED_PAIRS:
            i += 2
            continue
        # The precompiled header was built from the unchanged headers.
        if a == "-Xclang" and i + 1 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            i += 4
            continue
        if a in DROPPED or os.path.realpath(os.path.join(entry["directory"], a)) == os.path.realpath(entry["file"]):
            i += 1
            continue
        out.append(a)
        i += 1
    if "ccache" in os.path.basename(out[0]):
        out = out[1:]
    # The unit's own folder, where a copy elsewhere would not find its neighbours.
    folder = os.path.dirname(os.path.realpath(entry["file"]))
    return [out[0], "-I" + overlay, "-iquote", folder, *out[1:], "-fsyntax-only", "-ferror-limit=0", source]


def include_root(entry, header):
    """The include folder of the unit's command that holds `header`."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    roots = [a[2:] for a in args if a.startswith("-I") and len(a) > 2]
    roots += [args[i + 1] for i, a in enumerate(args) if a in ("-I", "-isystem") and i + 1 < len(args)]
    for root in roots:
        root = os.path.realpath(os.path.join(entry["directory"], root))
        if header.startswith(root + os.sep):
            return root
    raise LookupError("%s is under no include folder of its unit" % header)


def compile_case(entry, folder, file, text):
    """(compiled, diagnostics) of the unit with `file` replaced by `text`."""
    overlay = os.path.join(folder, "overlay")
    os.makedirs(overlay)
    unit = os.path.realpath(entry["file"])
    if file == unit:
        source = target = os.path.join(folder, os.path.basename(file))
    else:
        source = unit
        target = os.path.join(overlay, os.path.relpath(file, include_root(entry, file)))
        os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w") as f:
        f.write(text)
    result = subprocess.run(syntax_command(entry, source, overlay), cwd=entry["directory"], capture_output=True,
                            text=True)
    return result.returncode == 0, result.stderr


def main():
    try:
        compilers = {shlex.split(e.get("command", "x"))[0] for e in commands().values()}
    except FileNotFoundError:
        print("no compile_commands.json in", BUILD_DIR)
        return 77
    if not any("clang" in os.path.basename(c) or "clang" in c for c in compilers):
        print("not a clang build: the lock analysis is clang's")
        return 77
    units = commands()
    failed = False
    checked_units = set()
    for case, rel, before, after, diagnostic, unit_rel in CASES:
        file = os.path.realpath(os.path.join(SOURCE_DIR, rel))
        unit = os.path.realpath(os.path.join(SOURCE_DIR, unit_rel or rel))
        entry = units.get(unit)
        if entry is None:
            print("FAIL %s: %s is not compiled in this build" % (case, unit_rel or rel))
            failed = True
            continue
        with open(file) as f:
            text = f.read()
        if text.count(before) != 1:
            print("FAIL %s: the text to remove appears %d times in %s, not once:\n%s" %
                  (case, text.count(before), rel, before))
            failed = True
            continue
        with tempfile.TemporaryDirectory() as folder:
            if (unit, file) not in checked_units:
                ok, err = compile_case(entry, os.path.join(folder, "as_is"), file, text)
                if not ok:
                    print("FAIL %s: %s does not compile as it is:\n%s" % (case, rel, err))
                    failed = True
                    continue
                checked_units.add((unit, file))
            ok, err = compile_case(entry, os.path.join(folder, "removed"), file, text.replace(before, after))
        if ok:
            print("FAIL %s: %s still compiles without the lock" % (case, rel))
            failed = True
        elif diagnostic not in err:
            print("FAIL %s: refused, but not with \"%s\":\n%s" % (case, diagnostic, err))
            failed = True
        else:
            print("ok   %s: %s" % (case, diagnostic))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
