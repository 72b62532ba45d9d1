"""Byte-level codecs the suite needs to talk to the node and check its answers:
Keccak-256 with the original padding, varints, the portable-storage binary
form and the id of a block."""

import re
import struct

# Keccak-f[1600] round constants and rotation offsets.
_RC = [
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
]
_ROT = [
    [0, 36, 3, 41, 18],
    [1, 44, 10, 45, 2],
    [62, 6, 43, 15, 61],
    [28, 55, 25, 21, 56],
    [27, 20, 39, 8, 14],
]
_M64 = (1 << 64) - 1


def _rol(v, n):
    return ((v << n) | (v >> (64 - n))) & _M64 if n else v


def _keccak_f(a):
    for rc in _RC:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ _rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = _rol(a[x][y], _ROT[x][y])
        a = [[b[x][y] ^ ((~b[(x + 1) % 5][y]) & b[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        a[0][0] ^= rc
    return a


def keccak256(data: bytes) -> bytes:
    """Keccak-256 padded with 0x01 ... 0x80, not the 0x06 of SHA3-256."""
    rate = 136
    msg = bytearray(data)
    msg.append(0x01)
    while len(msg) % rate:
        msg.append(0)
    msg[-1] |= 0x80
    a = [[0] * 5 for _ in range(5)]
    for off in range(0, len(msg), rate):
        block = msg[off:off + rate]
        for i in range(rate // 8):
            x, y = i % 5, i // 5
            a[x][y] ^= int.from_bytes(block[8 * i:8 * i + 8], "little")
        a = _keccak_f(a)
    out = b"".join(a[i % 5][i // 5].to_bytes(8, "little") for i in range(4))
    return out


def varint(n: int) -> bytes:
    """The chain's LEB128 varint."""
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def read_varint(data: bytes, pos: int):
    value, shift = 0, 0
    while True:
        if pos >= len(data):
            raise ValueError("varint runs past the end")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def block_id_of(header: bytes, tx_hashes) -> bytes:
    """Id of a block from its header bytes and the ids of its transactions
    (miner transaction first)."""
    blob = header + tree_hash(list(tx_hashes)) + varint(len(tx_hashes))
    return keccak256(varint(len(blob)) + blob)


def tree_hash(hashes):
    count = len(hashes)
    if count == 1:
        return hashes[0]
    if count == 2:
        return keccak256(hashes[0] + hashes[1])
    cnt = 1
    while cnt * 2 < count:
        cnt *= 2
    ints = list(hashes[:2 * cnt - count])
    for i in range(2 * cnt - count, count, 2):
        ints.append(keccak256(hashes[i] + hashes[i + 1]))
    while cnt > 1:
        cnt //= 2
        ints = [keccak256(ints[2 * i] + ints[2 * i + 1]) for i in range(cnt)]
    return ints[0]


def main_genesis(config_header: str):
    """(genesis transaction hex, nonce) of the main network, read from the
    chain configuration header so the suite and the node share one source."""
    with open(config_header, encoding="utf-8") as f:
        text = f.read()
    main = text.split("namespace testnet")[0]
    m = re.search(r"GENESIS_TX\[\]\s*=\s*((?:\s*\"[0-9a-f]*\")+)\s*;", main)
    n = re.search(r"GENESIS_NONCE\s*=\s*(\d+)", main)
    if not m or not n:
        raise ValueError("no main genesis transaction in " + config_header)
    tx_hex = "".join(re.findall(r"\"([0-9a-f]*)\"", m.group(1)))
    return tx_hex, int(n.group(1))


def genesis_id(tx_hex: str, nonce: int) -> str:
    """Id of the genesis block: version 1.0, time 0, no parent, the given
    nonce and one version-1 miner transaction."""
    tx = bytes.fromhex(tx_hex)
    if tx[0] != 1:
        raise ValueError("the genesis transaction is expected at version 1")
    header = varint(1) + varint(0) + varint(0) + bytes(32) + struct.pack("<I", nonce)
    return block_id_of(header, [keccak256(tx)]).hex()


# ---- portable storage, binary form ----------------------------------------

PS_SIGNATURE = bytes([0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01])
PS_VERSION = 1

T_INT64, T_INT32, T_INT16, T_INT8 = 1, 2, 3, 4
T_UINT64, T_UINT32, T_UINT16, T_UINT8 = 5, 6, 7, 8
T_DOUBLE, T_STRING, T_BOOL, T_OBJECT, T_ARRAY = 9, 10, 11, 12, 13
T_ARRAY_FLAG = 0x80

_FIXED = {
    T_INT64: "<q", T_INT32: "<i", T_INT16: "<h", T_INT8: "<b",
    T_UINT64: "<Q", T_UINT32: "<I", T_UINT16: "<H", T_UINT8: "<B",
    T_DOUBLE: "<d",
}


class Typed:
    """A value with an explicit wire type, for fields whose type the node checks
    (the default for an int is uint64)."""

    def __init__(self, type_code, value):
        self.type_code = type_code
        self.value = value


def ps_varint(n: int) -> bytes:
    if n <= 63:
        return bytes([n << 2])
    if n <= 16383:
        return struct.pack("<H", (n << 2) | 1)
    if n <= 1073741823:
        return struct.pack("<I", (n << 2) | 2)
    if n <= 4611686018427387903:
        return struct.pack("<Q", (n << 2) | 3)
    raise ValueError("too large for a storage varint")


def _type_of(value):
    if isinstance(value, Typed):
        return value.type_code
    if isinstance(value, bool):
        return T_BOOL
    if isinstance(value, int):
        return T_UINT64 if value >= 0 else T_INT64
    if isinstance(value, float):
        return T_DOUBLE
    if isinstance(value, (bytes, bytearray, str)):
        return T_STRING
    if isinstance(value, dict):
        return T_OBJECT
    raise TypeError("no storage type for %r" % type(value))


def _put_value(out, type_code, value):
    if isinstance(value, Typed):
        value = value.value
    if type_code in _FIXED:
        out += struct.pack(_FIXED[type_code], value)
    elif type_code == T_BOOL:
        out.append(1 if value else 0)
    elif type_code == T_STRING:
        raw = value.encode() if isinstance(value, str) else bytes(value)
        out += ps_varint(len(raw)) + raw
    elif type_code == T_OBJECT:
        _put_section(out, value)
    else:
        raise TypeError("cannot write type %d" % type_code)


def _put_section(out, section):
    out += ps_varint(len(section))
    for name, value in section.items():
        key = name.encode()
        if len(key) > 255:
            raise ValueError("key too long")
        out.append(len(key))
        out += key
        if isinstance(value, list):
            if not value:
                raise ValueError("an empty array has no element type; leave %r out" % name)
            elem = _type_of(value[0])
            out.append(elem | T_ARRAY_FLAG)
            out += ps_varint(len(value))
            for v in value:
                _put_value(out, elem, v)
        else:
            t = _type_of(value)
            out.append(t)
            _put_value(out, t, value)


def ps_dumps(section: dict) -> bytes:
    out = bytearray(PS_SIGNATURE)
    out.append(PS_VERSION)
    _put_section(out, section)
    return bytes(out)


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("storage ends inside a value")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def varint(self):
        first = self.data[self.pos] if self.pos < len(self.data) else None
        if first is None:
            raise ValueError("storage ends inside a varint")
        size = 1 << (first & 3)
        return int.from_bytes(self.take(size), "little") >> 2

    def value(self, t):
        if t in _FIXED:
            fmt = _FIXED[t]
            return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]
        if t == T_BOOL:
            return self.take(1)[0] != 0
        if t == T_STRING:
            return bytes(self.take(self.varint()))
        if t == T_OBJECT:
            return self.section()
        if t == T_ARRAY:
            return self.array(self.take(1)[0])
        raise ValueError("unknown storage type %d" % t)

    def array(self, t):
        if not t & T_ARRAY_FLAG:
            raise ValueError("array without the array flag")
        elem = t & ~T_ARRAY_FLAG
        return [self.value(elem) for _ in range(self.varint())]

    def section(self):
        out = {}
        for _ in range(self.varint()):
            name = self.take(self.take(1)[0]).decode()
            t = self.take(1)[0]
            out[name] = self.array(t) if t & T_ARRAY_FLAG else self.value(t)
        return out


def ps_loads(data: bytes) -> dict:
    if data[:8] != PS_SIGNATURE:
        raise ValueError("not portable storage: signature %s" % data[:8].hex())
    if len(data) < 9 or data[8] != PS_VERSION:
        raise ValueError("unknown portable storage version")
    r = _Reader(data)
    r.pos = 9
    section = r.section()
    if r.pos != len(data):
        raise ValueError("%d bytes after the root section" % (len(data) - r.pos))
    return section
