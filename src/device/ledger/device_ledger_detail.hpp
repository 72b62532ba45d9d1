/*
 * Turns typed values into the bytes of a device command and reports failures. A command is built
 * in send_buffer by carrying a running offset through the field writers: each puts its bytes at
 * the offset and moves it on, and LEDGER_FINISH then derives both lengths from where it ended. No
 * writer checks the buffer size, so the caller must leave room. The two macros use the names
 * send_buffer, send_length and offset directly, so they only work where all three are in scope.
 */
#pragma once
// Shared by the hardware device's sources: instruction codes, status words
// and the field encodings of its commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "chain_types/rctTypes.h"
#include "chain_types/subaddress_index.h"
#include "device/ledger/device_ledger.hpp"
#include "tesso/memwipe.h"
#include "tesso/misc_log_ex.h"
#include "tesso/mlocker.h"

namespace hw {
namespace ledger {

// Equals the default ok argument of exchange, whose default mask 0xffff covers all 16 bits.
constexpr unsigned int SW_OK = 0x9000;
constexpr unsigned int SW_DENY = 0x6982;
constexpr unsigned int SW_CLIENT_NOT_SUPPORTED = 0x6a30;
constexpr unsigned int SW_PROTOCOL_NOT_SUPPORTED = 0x6e00;

constexpr unsigned char INS_RESET = 0x02;
constexpr unsigned char INS_GET_KEY = 0x20;
// A first parameter (p1) for INS_GET_KEY, not an instruction of its own.
constexpr unsigned char P1_GET_KEY_VIEW = 0x02;
constexpr unsigned char INS_DISPLAY_ADDRESS = 0x21;
constexpr unsigned char INS_GET_CHACHA8_PREKEY = 0x24;
constexpr unsigned char INS_VERIFY_KEY = 0x26;
constexpr unsigned char INS_SECRET_KEY_TO_PUBLIC_KEY = 0x30;
constexpr unsigned char INS_GEN_KEY_DERIVATION = 0x32;
constexpr unsigned char INS_DERIVATION_TO_SCALAR = 0x34;
constexpr unsigned char INS_DERIVE_PUBLIC_KEY = 0x36;
constexpr unsigned char INS_DERIVE_SECRET_KEY = 0x38;
constexpr unsigned char INS_GEN_KEY_IMAGE = 0x3A;
constexpr unsigned char INS_DERIVE_VIEW_TAG = 0x3B;
constexpr unsigned char INS_SECRET_KEY_ADD = 0x3C;
constexpr unsigned char INS_GENERATE_KEYPAIR = 0x40;
constexpr unsigned char INS_SCALAR_MULT_KEY = 0x42;
constexpr unsigned char INS_SCALAR_MULT_BASE = 0x44;
constexpr unsigned char INS_DERIVE_SUBADDRESS_PUBLIC_KEY = 0x46;
constexpr unsigned char INS_GET_SUBADDRESS = 0x48;
constexpr unsigned char INS_GET_SUBADDRESS_SPEND_PUBLIC_KEY = 0x4A;
constexpr unsigned char INS_GET_SUBADDRESS_SECRET_KEY = 0x4C;
constexpr unsigned char INS_OPEN_TX = 0x70;
constexpr unsigned char INS_SET_SIGNATURE_MODE = 0x72;
constexpr unsigned char INS_GET_ADDITIONAL_KEY = 0x74;
constexpr unsigned char INS_STEALTH = 0x76;
constexpr unsigned char INS_GEN_COMMITMENT_MASK = 0x77;
constexpr unsigned char INS_BLIND = 0x78;
constexpr unsigned char INS_UNBLIND = 0x7A;
constexpr unsigned char INS_GEN_TXOUT_KEYS = 0x7B;
constexpr unsigned char INS_VALIDATE = 0x7C;
constexpr unsigned char INS_PREFIX_HASH = 0x7D;
constexpr unsigned char INS_MLSAG = 0x7E;
constexpr unsigned char INS_CLSAG = 0x7F;
constexpr unsigned char INS_CLOSE_TX = 0x80;
constexpr unsigned char INS_GET_TX_PROOF = 0xA0;

namespace detail {

// Zero-filled, page-locked and wiped on every exit path.
template <std::size_t N>
using secret_bytes = tesso::mlocked<tools::scrubbed<std::array<unsigned char, N>>>;

// The text goes to the log as well as into the exception, so it must never contain key material.
[[noreturn]] inline void fail(const std::string& text) {
  MCERROR("device.ledger", text);
  throw std::runtime_error(text);
}

// Output index: its low 32 bits, most significant byte first.
inline int put_output_index(unsigned char* buffer, int offset, std::size_t index) {
  // The cast drops higher bits without an error: 0x100000001 is sent as 1. Index 0x01020304 goes
  // out as 01 02 03 04.
  const auto v = static_cast<std::uint32_t>(index);
  buffer[offset] = static_cast<unsigned char>(v >> 24);
  buffer[offset + 1] = static_cast<unsigned char>(v >> 16);
  buffer[offset + 2] = static_cast<unsigned char>(v >> 8);
  buffer[offset + 3] = static_cast<unsigned char>(v);
  return offset + 4;
}

// Subaddress index: major, then minor, each least significant byte first.
inline int put_index(unsigned char* buffer, int offset, const cryptonote::subaddress_index& index) {
  // The byte order is the reverse of put_output_index: major 1, minor 0x0203 gives 01 00 00 00 03
  // 02 00 00.
  for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<unsigned char>(index.major >> (8 * i));
  for (int i = 0; i < 4; ++i) buffer[offset + 4 + i] = static_cast<unsigned char>(index.minor >> (8 * i));
  return offset + 8;
}

// Returns an independent copy, so later changes to v do not reach the key.
template <typename T>
rct::key rk(const T& v) {
  static_assert(sizeof(T) == 32, "32-byte values only");
  rct::key k;
  std::memcpy(k.bytes, &v, 32);
  return k;
}

// Gives a view of v itself, not a copy: writes through the pointer change v, and it is valid only
// while v lives.
template <typename T>
unsigned char* raw(T& v) {
  static_assert(sizeof(T) == 32, "32-byte values only");
  return reinterpret_cast<unsigned char*>(&v);
}
template <typename T>
const unsigned char* raw(const T& v) {
  static_assert(sizeof(T) == 32, "32-byte values only");
  return reinterpret_cast<const unsigned char*>(&v);
}
// Being non-templates, these overloads win over the templates above for secret keys, and reach the
// bytes through unwrap.
inline unsigned char* raw(crypto::secret_key& k) { return reinterpret_cast<unsigned char*>(&tesso::unwrap(k)); }
inline const unsigned char* raw(const crypto::secret_key& k) {
  return reinterpret_cast<const unsigned char*>(&tesso::unwrap(k));
}

}  // namespace detail

}  // namespace ledger
}  // namespace hw

// Inside a command operation: a 32-byte value at offset, and the closing length.
#define LEDGER_PUT(field) (std::memcpy(send_buffer + offset, ::hw::ledger::detail::raw(field), 32), offset += 32)
// Byte 4 holds the count of bytes after the five-byte header, while send_length counts the header
// too. One 32-byte field after the header leaves offset at 37, giving 32 and 37. Offset must lie
// between 5 and 260, or the length byte wraps.
#define LEDGER_FINISH() \
  (send_buffer[4] = static_cast<unsigned char>(offset - 5), send_length = static_cast<unsigned int>(offset))
