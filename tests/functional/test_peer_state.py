#!/usr/bin/env python3
"""A peer given with --add-peer is kept in "p2pstate.bin" at a clean stop and
read back at the next start; the node, which never talks to peers, makes no
connection to it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq  # noqa: E402

PEER_HOST, PEER_PORT = "203.0.113.5", 32880
PEER = "%s:%d" % (PEER_HOST, PEER_PORT)
# /proc/net/tcp spells a remote address as little-endian hex, then the port.
PROC_REMOTE = "057100CB:%04X" % PEER_PORT
HEADER = b"\x01\x16" + b"serialization::archive" + b"\x00\x80"
# The peer lists' class header, one white entry, then the entry: its class
# headers, the IPv4 address and the port. A count is a size byte and the value.
WHITE_ONE = bytes.fromhex("000106" "0101" "000103" "000001" "0000" "04cb007105" "027080")


def peers(node):
    answer = node.client().json("/get_peer_list")
    check_eq(answer["status"], "OK", "get_peer_list status")
    return ([(p["host"], p["port"]) for p in answer.get("white_list", [])],
            [(p["host"], p["port"]) for p in answer.get("gray_list", [])])


def connections_to_peer():
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                found += [line for line in f if PROC_REMOTE in line.split()[2:3]]
        except OSError:
            pass
    return found


def no_connection_attempt(node):
    check_eq(connections_to_peer(), [], "sockets to %s" % PEER)
    check_eq(node.client().json("/get_info")["outgoing_connections_count"], 0, "outgoing connections")
    run_log = node.log_text()[node.log_offset:]
    for line in run_log.splitlines():
        check(PEER_HOST not in line or "Connect" not in line, "a connection attempt was logged: %s" % line)


def kept_then_read_back(suite):
    node = suite.node(extra_args=["--add-peer", PEER, "--log-level", "0,net.p2p:DEBUG"])
    # Off the network's default P2P port the state has a folder of its own.
    state = os.path.join(node.data_dir, str(node.p2p), "p2pstate.bin")
    node.start()
    check_eq(peers(node), ([(PEER_HOST, PEER_PORT)], []), "peer lists with --add-peer")
    no_connection_attempt(node)
    node.stop()

    with open(state, "rb") as f:
        data = f.read()
    check(data.startswith(HEADER + WHITE_ONE), "p2pstate.bin does not start with one white entry for %s: %s"
          % (PEER, data[:64].hex()))
    check_eq(data.count(bytes.fromhex("cb007105")), 1, "times the address is in p2pstate.bin")
    check(not [line for line in node.log_text()[node.log_offset:].splitlines() if PEER_HOST in line
               and "Connect" in line], "a connection attempt was logged")

    # The next start, without the option, has the peer from the file alone.
    node.extra_args = ["--log-level", "0,net.p2p:DEBUG"]
    node.start()
    check_eq(peers(node), ([(PEER_HOST, PEER_PORT)], []), "peer lists read back from p2pstate.bin")
    no_connection_attempt(node)
    node.stop()


if __name__ == "__main__":
    Suite().run(kept_then_read_back)
