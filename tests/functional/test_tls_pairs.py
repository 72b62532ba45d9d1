#!/usr/bin/env python3
"""The RPC servers' TLS pair as an operator gives it: a pair of each key type
the node serves (RSA, RSA-PSS, EC P-256 and P-384, Ed25519), and one whose
certificate carries a damaged key identifier that the server loads beside its
key all the same, starts and answers over TLS with that certificate."""

import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest import tls  # noqa: E402
from zeldtest.node import Suite, check, check_eq  # noqa: E402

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


if __name__ == "__main__":
    Suite().run(served_key_types)
