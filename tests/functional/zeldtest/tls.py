"""TLS keys and certificates made as an operator makes them, with the openssl
command line, and a TLS client of the node's RPC port."""

import os
import socket
import ssl
import subprocess

from .node import scaled

# Each key type a key file may hold: the options of `openssl req -newkey`
# ("{params}" stands for a file of DSA parameters).
KEY_TYPES = [
    ("RSA", ["rsa:2048"]),
    ("RSA-PSS", ["rsa-pss", "-pkeyopt", "rsa_keygen_bits:2048"]),
    ("EC P-256", ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"]),
    ("EC P-384", ["ec", "-pkeyopt", "ec_paramgen_curve:P-384"]),
    ("Ed25519", ["ed25519"]),
    ("Ed448", ["ed448"]),
    ("DSA", ["dsa:{params}"]),
]

# The key types the node's TLS serves, as its refusal of another names them.
SERVED = "RSA, RSA-PSS, EC P-256, EC P-384, EC P-521 and ED25519"


def not_served(shown_type):
    """What a refusal says of a key of `shown_type` (as OpenSSL names it) that no handshake can use."""
    return ("is a key of type %s, which no TLS handshake of the server can use; it serves keys of type %s"
            % (shown_type, SERVED))


def openssl(*args):
    subprocess.run(["openssl"] + list(args), capture_output=True, timeout=scaled(120), check=True)


def make_pair(folder, name, newkey, params=None):
    """A key and its self-signed certificate in `folder`, `name`.key and
    `name`.crt; `params` is the DSA parameters' file where `newkey` needs it."""
    key, crt = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    newkey = [a.replace("{params}", params or "") for a in newkey]
    openssl("req", "-x509", "-newkey", *newkey, "-nodes", "-keyout", key, "-out", crt, "-subj", "/CN=zeld",
            "-days", "2")
    return key, crt


def dsa_params(folder):
    path = os.path.join(folder, "dsa.params")
    openssl("genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-out", path)
    return path


def certificate_der(crt):
    with open(crt) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def tls_get(port, path="/get_info"):
    """GET `path` over TLS, the certificate unchecked: the certificate the
    node showed (DER) and its whole answer."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=scaled(30)) as raw:
        with context.wrap_socket(raw) as tls:
            tls.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
            answer = b""
            try:
                while True:
                    chunk = tls.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            except ssl.SSLEOFError:
                pass  # the end of the answer, without a close notification
            return tls.getpeercert(binary_form=True), answer
