#pragma once
// What fuzz_core_records and the seed writer agree on: the form byte that
// starts each input and the notice key and clock its seeds are valid for.
#include <array>
#include <cstdint>

namespace core_records {

// The input's first byte, modulo 4, picks the form of the bytes after it.
enum form : std::uint8_t {
  coinbase_extra = 0,  // a block's miner transaction extra field
  mana_record = 1,     // a mana receipt or job as a miner submits it
  update_notice = 2,   // the notice file's bytes; 89 of them also come from a peer
  // A round's members: their extra fields, the first two each behind its
  // length (2 bytes, little-endian), a third the rest when any bytes are left.
  round_extras = 3,
};

// The notice key's raw private half; the target derives the public half.
inline constexpr std::array<std::uint8_t, 32> notice_private_key = {
    0x5a, 0x45, 0x4c, 0x44, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x2d, 0x6e, 0x6f, 0x74, 0x69, 0x63, 0x65,
    0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x6e, 0x6f, 0x74, 0x2d, 0x61, 0x2d, 0x72, 0x65, 0x61, 0x6c, 0x21};
// The wall clock the target runs the notice checks at.
inline constexpr std::uint64_t notice_now = 1'800'000'000;

}  // namespace core_records
