#!/usr/bin/env python3
"""Recomputes the fixed RingCT vectors with its own Keccak-256 and ed25519
arithmetic: the CLSAG verification equations over the stored ring (the
hash-to-point values are taken from the file) and the signature message of a
Bulletproof+ signature. Exits non-zero on any mismatch."""

import sys

# --- Keccak-256 (original padding, not SHA3) ---------------------------------

RC = [0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
      0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
      0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
      0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
      0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
      0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008]
ROT = [[0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61], [28, 55, 25, 21, 56],
       [27, 20, 39, 8, 14]]
M64 = (1 << 64) - 1


def rol(v, n):
    return ((v << n) | (v >> (64 - n))) & M64 if n else v


def keccak_f(a):
    for rc in RC:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = rol(a[x][y], ROT[x][y])
        a = [[b[x][y] ^ (~b[(x + 1) % 5][y] & b[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        a[0][0] ^= rc
    return a


def keccak256(data):
    rate = 136
    msg = bytearray(data) + b"\x01"
    while len(msg) % rate:
        msg.append(0)
    msg[-1] |= 0x80
    a = [[0] * 5 for _ in range(5)]
    for off in range(0, len(msg), rate):
        block = msg[off:off + rate]
        for i in range(rate // 8):
            a[i % 5][i // 5] ^= int.from_bytes(block[8 * i:8 * i + 8], "little")
        a = keccak_f(a)
    out = b"".join(a[i % 5][i // 5].to_bytes(8, "little") for i in range(4))
    return out


# --- ed25519 -------------------------------------------------------------------

P = 2 ** 255 - 19
L = 2 ** 252 + 27742317777372353535851937790883648493
D = (-121665 * pow(121666, P - 2, P)) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)
IDENT = (0, 1, 1, 0)  # extended coordinates X, Y, Z, T


def decode(s):
    y = int.from_bytes(s, "little")
    sign = y >> 255
    y &= (1 << 255) - 1
    if y >= P:
        raise ValueError("not canonical")
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * SQRT_M1 % P
    if (x * x - x2) % P:
        raise ValueError("not on the curve")
    if x & 1 != sign:
        x = P - x
    return (x, y, 1, x * y % P)


def encode(p):
    x, y, z, _ = p
    zi = pow(z, P - 2, P)
    x, y = x * zi % P, y * zi % P
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def add(p, q):
    x1, y1, z1, t1 = p
    x2, y2, z2, t2 = q
    a = (y1 - x1) * (y2 - x2) % P
    b = (y1 + x1) * (y2 + x2) % P
    c = 2 * D * t1 * t2 % P
    d = 2 * z1 * z2 % P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def neg(p):
    x, y, z, t = p
    return (-x % P, y, z, -t % P)


def mul(k, p):
    r = IDENT
    while k:
        if k & 1:
            r = add(r, p)
        p = add(p, p)
        k >>= 1
    return r


G = decode(bytes.fromhex("5866666666666666666666666666666666666666666666666666666666666666"))


def hs(*parts):
    return int.from_bytes(keccak256(b"".join(parts)), "little") % L


def sc(n):
    return (n % L).to_bytes(32, "little")


# --- checks ------------------------------------------------------------------

def domain(text):
    return text.encode().ljust(32, b"\0")


def check_clsag(v):
    n = int(v["clsag.n"])
    key = lambda name: bytes.fromhex(v[name])
    Pk = [key("clsag.P%d" % i) for i in range(n)]
    Cnz = [key("clsag.C%d" % i) for i in range(n)]
    Hp = [decode(key("clsag.Hp%d" % i)) for i in range(n)]
    s = [int.from_bytes(key("clsag.s%d" % i), "little") for i in range(n)]
    m, Co, I, Dst = key("clsag.m"), key("clsag.Co"), key("clsag.I"), key("clsag.D")
    c1 = int.from_bytes(key("clsag.c1"), "little")
    assert domain("CLSAG_agg_0").hex() == "434c5341475f6167675f30" + "00" * 21
    assert domain("CLSAG_round").hex() == "434c5341475f726f756e64" + "00" * 21
    ring = b"".join(Pk) + b"".join(Cnz)
    mu_p = hs(domain("CLSAG_agg_0"), ring, I, Dst, Co)
    mu_c = hs(domain("CLSAG_agg_1"), ring, I, Dst, Co)
    D8 = mul(8, decode(Dst))
    Ip, Cop = decode(I), decode(Co)
    c = c1
    for i in range(n):
        cp, cc = mu_p * c % L, mu_c * c % L
        Ci = add(decode(Cnz[i]), neg(Cop))
        Lp = add(mul(s[i], G), add(mul(cp, decode(Pk[i])), mul(cc, Ci)))
        Rp = add(mul(s[i], Hp[i]), add(mul(cp, Ip), mul(cc, D8)))
        c = hs(domain("CLSAG_round"), ring, Co, m, encode(Lp), encode(Rp))
    return c == c1


def check_message(v):
    key = lambda name: bytes.fromhex(v[name])
    fee = int(v["msg.fee"])
    varint = bytearray()
    while True:
        b = fee & 0x7F
        fee >>= 7
        varint.append(b | (0x80 if fee else 0))
        if not fee:
            break
    blob = b"\x06" + bytes(varint)
    blob += b"".join(key("msg.amount%d" % i)[:8] for i in range(2))
    blob += b"".join(key("msg.out%d" % i) for i in range(2))
    proof = b"".join(key("msg." + k) for k in ("A", "A1", "B", "r1", "s1", "d1"))
    proof += b"".join(key("msg.L%d" % i) for i in range(6)) + b"".join(key("msg.R%d" % i) for i in range(6))
    message = keccak256(key("msg.prefix") + keccak256(blob) + keccak256(proof))
    return message.hex() == v["msg.expected"]


def main(path):
    v = {}
    with open(path) as f:
        for line in f:
            if line.strip():
                name, value = line.split()
                v[name] = value
    assert keccak256(b"").hex() == "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"
    ok = True
    if not check_clsag(v):
        print("CLSAG vector does not verify")
        ok = False
    v_bad = dict(v, **{"clsag.s0": sc(int.from_bytes(bytes.fromhex(v["clsag.s0"]), "little") + 1).hex()})
    if check_clsag(v_bad):
        print("a changed CLSAG scalar still verifies")
        ok = False
    if not check_message(v):
        print("message vector differs")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
