"""An outside miner of the three HTP lanes, from a mining job's fields only.

Lane 0 hashes an 80-byte header with double SHA-256, lane 1 the same header
with scrypt (N 1024, r 1, p 1), lane 2 an 83-byte blob with RandomX in light
mode through the system's librandomx. A hash meets a target when, read as a
little-endian number, it is not above it."""

import ctypes
import ctypes.util
import hashlib
import struct


def sha256d(data: bytes) -> bytes:
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def compact_target(t: int) -> int:
    size = (t.bit_length() + 7) // 8
    if size <= 3:
        c = (t << (8 * (3 - size))) & 0xFFFFFFFF
    else:
        c = (t >> (8 * (size - 3))) & 0xFFFFFFFF
    if c & 0x00800000:
        c >>= 8
        size += 1
    return c | (size << 24)


def decode_compact(c: int) -> int:
    mantissa = c & 0x7FFFFF
    size = c >> 24
    if size <= 3:
        return mantissa >> (8 * (3 - size))
    if 8 * (size - 3) >= 512:
        return 0
    return mantissa << (8 * (size - 3))


def lane_coinbase(proof_time: int, extra_nonce: int, commitment: bytes) -> bytes:
    """The 117-byte one-input, one-output transaction whose id the lane header commits to."""
    assert len(commitment) == 32
    tx = struct.pack("<I", 1) + b"\x01" + bytes(32) + struct.pack("<I", 0xFFFFFFFF)
    tx += b"\x38\x04ZELD\x20" + commitment
    tx += b"\x08" + struct.pack("<Q", proof_time)
    tx += b"\x08" + struct.pack("<Q", extra_nonce)
    tx += struct.pack("<I", 0xFFFFFFFF) + b"\x01" + bytes(8) + b"\x01\x51" + bytes(4)
    assert len(tx) == 117
    return tx


def lane_header(lane: int, proof_time: int, nonce: int, extra_nonce: int, target: int, parent: bytes,
                commitment: bytes) -> bytes:
    """80-byte header of lanes 0 and 1; the parent id goes in byte-reversed."""
    txid = sha256d(lane_coinbase(proof_time, extra_nonce, commitment))
    header = struct.pack("<I", 0x20000000 + lane) + parent[::-1] + txid
    header += struct.pack("<III", proof_time & 0xFFFFFFFF, compact_target(target), nonce)
    assert len(header) == 80
    return header


def randomx_blob(proof_time: int, nonce: int, parent: bytes, commitment: bytes) -> bytes:
    """83-byte RandomX input: the time as a fixed five-byte varint keeps the nonce at offset 39."""
    blob = bytearray(b"\x0c\x0c")
    for k in range(5):
        blob.append(((proof_time >> (7 * k)) & 0x7F) | (0x80 if k < 4 else 0))
    blob += parent + struct.pack("<I", nonce) + commitment + struct.pack("<Q", proof_time)
    assert len(blob) == 83
    return bytes(blob)


def meets_target(h: bytes, target: int) -> bool:
    return int.from_bytes(h, "little") <= target


class RandomX:
    """Light-mode RandomX over the system library, one cache per key, kept for the process."""

    def __init__(self):
        name = ctypes.util.find_library("randomx") or "librandomx.so.0"
        self.lib = ctypes.CDLL(name)
        lib = self.lib
        lib.randomx_get_flags.restype = ctypes.c_int
        lib.randomx_alloc_cache.restype = ctypes.c_void_p
        lib.randomx_alloc_cache.argtypes = [ctypes.c_int]
        lib.randomx_init_cache.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.randomx_create_vm.restype = ctypes.c_void_p
        lib.randomx_create_vm.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
        lib.randomx_calculate_hash.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
        lib.randomx_destroy_vm.argtypes = [ctypes.c_void_p]
        lib.randomx_release_cache.argtypes = [ctypes.c_void_p]
        self.vms = {}  # key -> (cache, vm)

    def _vm(self, key: bytes):
        if key not in self.vms:
            flags = self.lib.randomx_get_flags()
            cache = self.lib.randomx_alloc_cache(flags)
            if not cache:
                raise RuntimeError("randomx_alloc_cache failed")
            self.lib.randomx_init_cache(cache, key, len(key))
            vm = self.lib.randomx_create_vm(flags, cache, None)
            if not vm:
                self.lib.randomx_release_cache(cache)
                raise RuntimeError("randomx_create_vm failed")
            self.vms[key] = (cache, vm)
        return self.vms[key][1]

    def hash(self, key: bytes, data: bytes) -> bytes:
        out = ctypes.create_string_buffer(32)
        self.lib.randomx_calculate_hash(self._vm(key), data, len(data), out)
        return out.raw


_rx = None


def randomx():
    global _rx
    if _rx is None:
        _rx = RandomX()
    return _rx


def proof_hash(lane: int, proof_time: int, nonce: int, extra_nonce: int, target: int, parent: bytes,
               commitment: bytes, seed: bytes) -> bytes:
    if lane in (0, 1):
        header = lane_header(lane, proof_time, nonce, extra_nonce, target, parent, commitment)
        if lane == 0:
            return sha256d(header)
        return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    if lane == 2:
        return randomx().hash(seed, randomx_blob(proof_time, nonce, parent, commitment))
    raise ValueError("no lane %d" % lane)


def solve(lane: int, proof_time: int, target: int, parent: bytes, commitment: bytes, seed: bytes,
          extra_nonce: int = 0, start: int = 0, attempts: int = 100000):
    """First nonce from `start` whose proof meets the target, or None after `attempts` tries."""
    for nonce in range(start, start + attempts):
        if meets_target(proof_hash(lane, proof_time, nonce, extra_nonce, target, parent, commitment, seed), target):
            return nonce
    return None


def solve_job(job: dict, attempts: int = 100000):
    """Proofs for every member of a mining job ("anchor", "seed_hash", "timestamp", "members")."""
    parent = bytes.fromhex(job["anchor"])
    seed = bytes.fromhex(job["seed_hash"])
    proofs = []
    for m in job["members"]:
        lane = m["lane"]
        extra_nonce = 0 if lane == 2 else 1
        nonce = solve(lane, job["timestamp"], int(m["target"], 16), parent, bytes.fromhex(m["commitment"]), seed,
                      extra_nonce, 0, attempts)
        if nonce is None:
            raise RuntimeError("lane %d not solved in %d attempts" % (lane, attempts))
        proofs.append({"nonce": nonce, "extra_nonce": struct.pack("<Q", extra_nonce).hex()})
    return proofs
