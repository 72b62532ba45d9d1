#!/usr/bin/env python3
"""What the README says of malformed HTTP requests: a header value with a
control byte is answered 400; a request line, method, URI or header block
that does not parse gets the connection closed without an answer; and the
1 MiB limit counts the whole request, its request line and headers with the
body, so the largest request served is 1 MiB in all."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check_eq  # noqa: E402
from test_malformed_requests import send_one  # noqa: E402

LIMIT = 1 << 20

CASES = [
    ("a well-formed request", b"GET /get_height HTTP/1.1\r\n\r\n", 200),
    ("a control byte in a header value", b"GET /get_height HTTP/1.1\r\nX-Test: a\x01b\r\n\r\n", 400),
    ("a request line that does not parse", b"HELLO\r\n\r\n", None),
    ("a header line without a colon", b"POST /json_rpc HTTP/1.1\r\nNoColon\r\nContent-Length: 2\r\n\r\n{}", None),
    ("a Content-Length that is no number", b"POST /json_rpc HTTP/1.1\r\nContent-Length: abc\r\n\r\n{}", None),
    ("a space in the URI", b"GET /get height HTTP/1.1\r\n\r\n", None),
    ("PATCH", b"PATCH /get_height HTTP/1.1\r\nContent-Length: 0\r\n\r\n", None),
    ("CONNECT", b"CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n", None),
    ("an unknown method", b"BREW /get_height HTTP/1.1\r\n\r\n", None),
    ("a declared body above the limit", b"POST /get_height HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (LIMIT + 1), 413),
]


def sized_request(total):
    """A /get_height request of `total` bytes in all, its body JSON padded with blanks."""
    def head(n):
        return b"POST /get_height HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % n
    n = total - len(head(total))
    n = total - len(head(n))
    data = head(n) + b"{" + b" " * (n - 2) + b"}"
    assert len(data) == total
    return data


def refusals(suite):
    node = suite.node().start()
    for what, data, want in CASES:
        # Sent whole, without ending the sending side: the node closes by itself.
        check_eq(send_one(node.rpc_port, data), want, what + " (None: closed unanswered)")
    check_eq(send_one(node.rpc_port, sized_request(LIMIT)), 200, "a request of 1 MiB in all")
    check_eq(send_one(node.rpc_port, sized_request(LIMIT + 1)), 413, "a request one byte over 1 MiB, headers counted")
    node.stop()


if __name__ == "__main__":
    Suite().run(refusals)
