/*
 * Builds outgoing levin messages as byte slices: a levin_header followed by a body. message_writer
 * leaves room for the header at the front of its buffer, and finalize fills it in once the body
 * size is known, so the body is never moved. The two noise builders use the same headers to make
 * output of a chosen size, with a long message cut into equal fragments.
 */
#include "tesso/net/levin_base.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tesso {
namespace levin {

namespace {

constexpr std::size_t header_size = sizeof(levin_header);

// The struct goes out byte for byte, so its memory layout is the wire layout: a change to a
// field's order, width or packing changes the protocol.
void write_header(byte_stream& out, const levin_header& head) {
  out.write(reinterpret_cast<const std::uint8_t*>(&head), header_size);
}

}  // namespace

const char* get_err_descr(int code) noexcept {
  switch (code) {
    case LEVIN_OK:
      return "LEVIN_OK";
    case LEVIN_ERROR_CONNECTION:
      return "LEVIN_ERROR_CONNECTION";
    case LEVIN_ERROR_CONNECTION_NOT_FOUND:
      return "LEVIN_ERROR_CONNECTION_NOT_FOUND";
    case LEVIN_ERROR_CONNECTION_DESTROYED:
      return "LEVIN_ERROR_CONNECTION_DESTROYED";
    case LEVIN_ERROR_CONNECTION_TIMEDOUT:
      return "LEVIN_ERROR_CONNECTION_TIMEDOUT";
    case LEVIN_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL:
      return "LEVIN_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL";
    case LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED:
      return "LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED";
    case LEVIN_ERROR_FORMAT:
      return "LEVIN_ERROR_FORMAT";
    default:
      return "unknown code";
  }
}

message_writer::message_writer(std::size_t reserve) {
  if (reserve) {
    buffer.reserve(reserve);
    if (buffer.available() < header_size) buffer.reserve(header_size);
  } else {
    buffer.reserve(header_size);
  }
  // These zeros hold the header's place. Body bytes must be appended after them, because finalize
  // overwrites exactly this range.
  buffer.put_n(0, header_size);
}

byte_slice message_writer::finalize(std::uint32_t command, std::uint32_t flags, std::uint32_t return_code,
                                    bool expect_response) {
  // A buffer shorter than a header has lost its placeholder. Without this check the size
  // subtraction below would wrap to a huge body_size.
  if (buffer.size() < header_size) throw std::runtime_error{"levin_writer::finalize already called"};

  levin_header head = make_header(command, buffer.size() - header_size, flags, expect_response);
  head.return_code = static_cast<std::int32_t>(return_code);
  // The placeholder is the front of the buffer; overwrite it in place.
  std::memcpy(buffer.tellp() - buffer.size(), &head, header_size);
  return byte_slice{std::move(buffer), true};
}

levin_header make_header(std::uint32_t command, std::uint64_t body_size, std::uint32_t flags,
                         bool expect_response) noexcept {
  levin_header head{};
  head.signature = LEVIN_SIGNATURE;
  head.body_size = body_size;
  head.expect_response = expect_response;
  head.command = command;
  head.return_code = 0;
  head.flags = flags;
  head.protocol_version = LEVIN_PROTOCOL_VER_1;
  return head;
}

byte_slice make_noise_notify(std::size_t noise_bytes) {
  if (noise_bytes < header_size) return nullptr;

  byte_stream out;
  out.reserve(noise_bytes);
  write_header(out, make_header(0, noise_bytes - header_size, LEVIN_PACKET_BEGIN | LEVIN_PACKET_END, false));
  out.put_n(0, noise_bytes - header_size);
  return byte_slice{std::move(out)};
}

byte_slice make_fragmented_notify(std::size_t noise_size, int command, message_writer message) {
  // The smallest fragment must hold its own header plus the header of the message being wrapped.
  if (noise_size < header_size * 2) return nullptr;

  const std::uint32_t cmd = static_cast<std::uint32_t>(command);
  if (message.buffer.size() <= noise_size) {
    // Fits in one message: pad the body, the receiver hands the zeros on too.
    message.buffer.put_n(0, noise_size - message.buffer.size());
    return message.finalize_notify(cmd);
  }

  // The payload keeps its own header, so the joined fragment bodies form a complete message with
  // the real command; the fragments themselves carry command 0.
  byte_slice payload = message.finalize_notify(cmd);
  const std::size_t space = noise_size - header_size;

  byte_stream out;
  out.reserve(((payload.size() - 2) / space + 1) * noise_size);

  levin_header head = make_header(0, space, LEVIN_PACKET_BEGIN, false);
  std::size_t chunk = std::min(space, payload.size());
  write_header(out, head);
  out.write(payload.data(), chunk);
  payload.remove_prefix(chunk);

  // With a 30-byte header, noise_size 100 and a payload of 150, space is 70: the chunks are 70, 70
  // and 10, flagged begin, 0 and end, and 60 zeros follow.
  while (!payload.empty()) {
    chunk = std::min(space, payload.size());
    head.flags = chunk == payload.size() ? LEVIN_PACKET_END : 0;
    write_header(out, head);
    out.write(payload.data(), chunk);
    payload.remove_prefix(chunk);
  }

  // Every fragment, the last included, is exactly noise_size bytes.
  out.put_n(0, space - chunk);
  return byte_slice{std::move(out)};
}

}  // namespace levin
}  // namespace tesso
