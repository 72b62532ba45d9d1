#pragma once
// Levin framing: the 33-byte message header, its flag bits and result codes,
// the writer every sender builds its messages with, and the noise and
// fragmented messages used to shape traffic on anonymity networks.

#include <cstddef>
#include <cstdint>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"

namespace tesso {
namespace levin {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the levin header is copied to and from the wire byte for byte: little-endian hosts only"
#endif

#pragma pack(push, 1)
struct levin_header {
  std::uint64_t signature;
  std::uint64_t body_size;
  bool expect_response;
  std::uint32_t command;
  std::int32_t return_code;
  std::uint32_t flags;
  std::uint32_t protocol_version;
};
#pragma pack(pop)
static_assert(sizeof(levin_header) == 33, "the wire header has no padding");

constexpr std::uint64_t LEVIN_SIGNATURE = 0x0101010101012101ull;
constexpr std::uint32_t LEVIN_PROTOCOL_VER_1 = 1;

constexpr std::uint32_t LEVIN_PACKET_REQUEST = 0x00000001;
constexpr std::uint32_t LEVIN_PACKET_RESPONSE = 0x00000002;
constexpr std::uint32_t LEVIN_PACKET_BEGIN = 0x00000004;
constexpr std::uint32_t LEVIN_PACKET_END = 0x00000008;

constexpr int LEVIN_OK = 0;
constexpr int LEVIN_ERROR_CONNECTION = -1;
constexpr int LEVIN_ERROR_CONNECTION_NOT_FOUND = -2;
constexpr int LEVIN_ERROR_CONNECTION_DESTROYED = -3;
constexpr int LEVIN_ERROR_CONNECTION_TIMEDOUT = -4;
constexpr int LEVIN_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL = -5;
constexpr int LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED = -6;
constexpr int LEVIN_ERROR_FORMAT = -7;

// The name logs print for a result code; "unknown code" for any other value.
const char* get_err_descr(int code) noexcept;

// Owns the buffer of one message: a header placeholder followed by the body,
// which senders append to `buffer` directly.
class message_writer {
 public:
  // `reserve` is a capacity hint for header and body, never a limit.
  explicit message_writer(std::size_t reserve = 8192);

  message_writer(const message_writer&) = delete;
  message_writer& operator=(const message_writer&) = delete;
  message_writer(message_writer&&) = default;
  message_writer& operator=(message_writer&&) = default;
  ~message_writer() = default;

  // Header plus body bytes written so far.
  std::size_t size() const noexcept { return buffer.size(); }

  // Writes the header in place and hands the whole buffer over as the
  // message; throws std::runtime_error when called a second time.
  byte_slice finalize(std::uint32_t command, std::uint32_t flags, std::uint32_t return_code, bool expect_response);

  byte_slice finalize_invoke(std::uint32_t command) { return finalize(command, LEVIN_PACKET_REQUEST, 0, true); }
  byte_slice finalize_notify(std::uint32_t command) { return finalize(command, LEVIN_PACKET_REQUEST, 0, false); }
  byte_slice finalize_response(std::uint32_t command, std::uint32_t return_code) {
    return finalize(command, LEVIN_PACKET_RESPONSE, return_code, false);
  }

  byte_stream buffer;
};

levin_header make_header(std::uint32_t command, std::uint64_t body_size, std::uint32_t flags,
                         bool expect_response) noexcept;

// A message of exactly `noise_bytes` bytes that receivers drop unseen: a
// header with both fragment bits and a zero body. Empty below 33 bytes.
byte_slice make_noise_notify(std::size_t noise_bytes);

// The notification `command` carrying the body of `message`, padded or cut
// into fragments so that the result is a whole number of `noise_size`-byte
// messages. Empty when `noise_size` cannot hold two headers.
byte_slice make_fragmented_notify(std::size_t noise_size, int command, message_writer message);

}  // namespace levin
}  // namespace tesso
