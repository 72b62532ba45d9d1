#!/usr/bin/env python3
"""HTTP answers after which the node closes the connection say so: a 500, an
HTTP/1.0 request without keep-alive and a request with a Transfer-Encoding
(refused with 411, since chunked bodies are not decoded) each get
"Connection: close" and the connection closes; an HTTP/1.0 request with
keep-alive and an HTTP/1.1 request keep it, and the next client after a
refusal is served. Over TLS a close sends the close notification and ends
the connection without waiting for the client's answer to it, after an
answer and after a request refused without one."""

import os
import select
import socket
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zeldtest.node import Suite, check, check_eq, scaled  # noqa: E402


def read_answer(sock):
    """One answer: (status code, header lines, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before an answer: %r" % data)
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.lower() == "content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed inside a body")
        rest += chunk
    return int(lines[0].split()[1]), lines[1:], rest[:length]


def closed_by_node(sock):
    """Whether the node ends the connection (end of stream or reset) within the bound."""
    sock.settimeout(scaled(20))
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def connect(node):
    sock = socket.create_connection(("127.0.0.1", node.rpc_port), timeout=scaled(30))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


GET_INFO_10 = b"GET /get_info HTTP/1.0\r\n\r\n"
GET_INFO_10_KEEP = b"GET /get_info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
GET_INFO_11 = b"GET /get_info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# A method name that is no text makes the handler throw: answered 500.
BAD_TYPES = b'{"jsonrpc":"2.0","id":1,"method":1.5}'
SERVER_ERROR = (b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                b"Content-Length: %d\r\n\r\n" % len(BAD_TYPES)) + BAD_TYPES
CHUNKED_BODY = b'{"jsonrpc":"2.0","id":1,"method":"get_info"}'
CHUNKED = (b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(CHUNKED_BODY) + CHUNKED_BODY + b"\r\n0\r\n\r\n")


def tls_close_waits_for_no_answer(node):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    # request, status of its answer (None: refused without one)
    for request, status in ((GET_INFO_10, 200), (b"\r\n" * 9 + GET_INFO_11, None)):
        what = repr(request[:20])
        with context.wrap_socket(connect(node)) as tls:
            tls.sendall(request)
            if status is not None:
                code, lines, _ = read_answer(tls)
                check_eq(code, status, "%s over TLS" % what)
                check("Connection: close" in lines, "%s: \"Connection: close\" over TLS in %r" % (what, lines))
            tls.settimeout(scaled(20))
            check_eq(tls.recv(1), b"", "%s: the close notification" % what)
            # This client never answers the notification; the node's end of
            # the TCP connection follows at once all the same.
            raw = tls.fileno()
            readable, _, _ = select.select([raw], [], [], scaled(20))
            check(bool(readable) and os.read(raw, 1) == b"", "%s: the node ends the TCP connection" % what)


def answers(suite):
    node = suite.node().start()
    cases = [  # request, status, closes
        (GET_INFO_11, 200, False),
        (GET_INFO_10_KEEP, 200, False),
        (GET_INFO_10, 200, True),
        (SERVER_ERROR, 500, True),
        (CHUNKED, 411, True),
    ]
    for request, status, closes in cases:
        what = request.split(b"\r\n")[0].decode()
        with connect(node) as sock:
            sock.sendall(request)
            code, lines, body = read_answer(sock)
            check_eq(code, status, "%s: status (%s)" % (what, body[:200]))
            says_close = "Connection: close" in lines
            check_eq(says_close, closes, "%s: \"Connection: close\" in %r" % (what, lines))
            if closes:
                check(closed_by_node(sock), "%s: the node closes after the answer" % what)
            else:
                # the same connection serves the next request
                sock.sendall(GET_INFO_11)
                check_eq(read_answer(sock)[0], 200, "%s: the next request on the connection" % what)
    # after the refusal the next client is served as ever
    with connect(node) as sock:
        sock.sendall(GET_INFO_11)
        code, _, body = read_answer(sock)
        check_eq(code, 200, "get_info after the refused chunked request")
        check(b'"status": "OK"' in body or b'"status":"OK"' in body, "get_info's answer: %r" % body[:200])
    tls_close_waits_for_no_answer(node)


if __name__ == "__main__":
    Suite().run(answers)
