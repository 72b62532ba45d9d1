/*
 * Checks the messages built by the levin code byte by byte: plain notify, invoke and response
 * messages, noise messages, and notifies padded or split to a fixed size. Each message starts with
 * a 33-byte packed header, and a message_writer keeps room for it in front of the body until a
 * finalize call fills it in and takes the buffer. The helpers read headers back out of the
 * finished bytes and join fragment bodies again, so the tests see a message as its receiver would.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers/hex.h"
#include "tesso/hex.h"
#include "tesso/net/levin_base.h"

namespace {

using namespace tesso;
using namespace tesso::levin;

std::vector<std::uint8_t> parse_hex(const std::string& text) { return zeld_test::from_hex(text); }

// A copy of a header field: the header is packed, and the comparisons below
// take their arguments by reference.
template <class T>
T field(T value) {
  return value;
}

// Copies the bytes because a header at an odd offset may not be aligned for direct access. The
// caller must make sure that 33 bytes remain from offset on; nothing is checked here.
levin_header header_at(const byte_slice& s, std::size_t offset) {
  levin_header h;
  std::memcpy(&h, s.data() + offset, sizeof(h));
  return h;
}

message_writer writer_with_body(std::size_t body, std::uint8_t fill = 0xab) {
  message_writer w;
  w.buffer.put_n(fill, body);
  return w;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

TEST(LevinHeader, LayoutAndInvokeBytes) {
  // These offsets hold only for a packed struct: command starts at 17, right after the one-byte
  // expect_response, where normal alignment would insert padding. The last field ends at 29 + 4 =
  // 33.
  static_assert(offsetof(levin_header, body_size) == 8 && offsetof(levin_header, expect_response) == 16 &&
                offsetof(levin_header, command) == 17 && offsetof(levin_header, return_code) == 21 &&
                offsetof(levin_header, flags) == 25 && offsetof(levin_header, protocol_version) == 29);
  message_writer w{16384};
  w.buffer.put_n(0x5a, 200);
  const byte_slice msg = w.finalize_invoke(1001);
  ASSERT_EQ(msg.size(), 233u);
  const std::vector<std::uint8_t> head(msg.begin(), msg.begin() + 33);
  // Numbers are stored lowest byte first: the body size 200 is c8 and the command 1001, or 0x3e9,
  // is e9 03. The 01 between them is expect_response.
  EXPECT_EQ(head, parse_hex("01 21 01 01 01 01 01 01 c8 00 00 00 00 00 00 00 01 e9 03 00 00 00 00 00 00 01 00 00 00 "
                            "01 00 00 00 "));
  EXPECT_EQ(msg[33], 0x5a);
  EXPECT_EQ(msg[232], 0x5a);
}

TEST(LevinHeader, SenderForms) {
  struct form_case {
    const char* name;
    byte_slice msg;
    std::uint32_t flags;
    bool expect_response;
    std::int32_t return_code;
  };
  // Notify and invoke share flags 1 and differ only in expect_response; a response has flags 2.
  // The code -6 is passed as an unsigned number and must read back from the header as a signed -6.
  form_case cases[] = {
      {"notify", writer_with_body(4).finalize_notify(2002), 1, false, 0},
      {"invoke", writer_with_body(4).finalize_invoke(2002), 1, true, 0},
      {"response", writer_with_body(4).finalize_response(2002, static_cast<std::uint32_t>(-6)), 2, false, -6},
      {"response ok", writer_with_body(4).finalize_response(2002, 1), 2, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.msg.size(), 37u);
    const levin_header h = header_at(c.msg, 0);
    EXPECT_EQ(field(h.signature), LEVIN_SIGNATURE);
    EXPECT_EQ(field(h.body_size), 4u);
    EXPECT_EQ(field(h.command), 2002u);
    EXPECT_EQ(field(h.flags), c.flags);
    EXPECT_EQ(field(h.expect_response), c.expect_response);
    EXPECT_EQ(field(h.return_code), c.return_code);
    EXPECT_EQ(field(h.protocol_version), 1u);
  }
}

TEST(LevinHeader, MakeHeader) {
  const levin_header h = make_header(1003, 77, LEVIN_PACKET_RESPONSE, true);
  EXPECT_EQ(field(h.signature), LEVIN_SIGNATURE);
  EXPECT_EQ(field(h.body_size), 77u);
  EXPECT_TRUE(field(h.expect_response));
  EXPECT_EQ(field(h.command), 1003u);
  EXPECT_EQ(field(h.return_code), 0);
  EXPECT_EQ(field(h.flags), LEVIN_PACKET_RESPONSE);
  EXPECT_EQ(field(h.protocol_version), 1u);
}

TEST(LevinWriter, EmptyBodyThenSecondFinalizeThrows) {
  for (std::size_t reserve : {std::size_t{0}, std::size_t{1}, std::size_t{32768}}) {
    SCOPED_TRACE(reserve);
    message_writer w{reserve};
    EXPECT_EQ(w.size(), 33u);
    EXPECT_GE(w.buffer.capacity(), std::max<std::size_t>(reserve, 33));
    const byte_slice msg = w.finalize_notify(7);
    ASSERT_EQ(msg.size(), 33u);
    EXPECT_EQ(field(header_at(msg, 0).body_size), 0u);
    try {
      // The first call gave the buffer away, header room included, so there is nothing left to
      // finalize. The catch checks the exact message, and the size afterwards is 0, not 33.
      w.finalize_notify(7);
      ADD_FAILURE() << "second finalize did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "levin_writer::finalize already called");
    }
    EXPECT_EQ(w.size(), 0u);
  }
}

TEST(LevinWriter, FinalizeHandsTheBufferOverWithoutCopy) {
  message_writer w{4096};
  w.buffer.put_n(1, 100);
  const std::uint8_t* front = w.buffer.data();
  const byte_slice msg = w.finalize_notify(1);
  EXPECT_EQ(msg.data(), front);
}

TEST(LevinErrors, Names) {
  const std::pair<int, const char*> cases[] = {
      {0, "LEVIN_OK"},
      {-1, "LEVIN_ERROR_CONNECTION"},
      {-2, "LEVIN_ERROR_CONNECTION_NOT_FOUND"},
      {-3, "LEVIN_ERROR_CONNECTION_DESTROYED"},
      {-4, "LEVIN_ERROR_CONNECTION_TIMEDOUT"},
      {-5, "LEVIN_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL"},
      {-6, "LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED"},
      {-7, "LEVIN_ERROR_FORMAT"},
      {-8, "unknown code"},
      {1, "unknown code"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(get_err_descr(code), name) << code;
}

TEST(LevinNoise, Sizes) {
  EXPECT_TRUE(make_noise_notify(0).empty());
  EXPECT_TRUE(make_noise_notify(32).empty());

  const byte_slice bare = make_noise_notify(33);
  ASSERT_EQ(bare.size(), 33u);
  EXPECT_EQ(field(header_at(bare, 0).body_size), 0u);
  EXPECT_EQ(field(header_at(bare, 0).flags), 12u);

  const byte_slice noise = make_noise_notify(3072);
  ASSERT_EQ(noise.size(), 3072u);
  const std::vector<std::uint8_t> head(noise.begin(), noise.begin() + 33);
  // The body size is 3072 - 33 = 3039, or 0xbdf, stored as df 0b. The flags 0c are 4 and 8
  // together, the marks that the first and the last piece of a split message carry below.
  EXPECT_EQ(head, parse_hex("01 21 01 01 01 01 01 01 df 0b 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0c 00 00 00 "
                            "01 00 00 00 "));
  EXPECT_TRUE(all_zero(noise.data() + 33, 3039));
}

TEST(LevinFragments, TooSmallNoiseSizeGivesNothing) {
  EXPECT_TRUE(make_fragmented_notify(0, 2002, writer_with_body(1)).empty());
  // The smallest accepted size is 66, twice the header. At 65 the result is empty even though
  // header and body, 34 bytes, would fit.
  EXPECT_TRUE(make_fragmented_notify(65, 2002, writer_with_body(1)).empty());
  EXPECT_EQ(make_fragmented_notify(66, 2002, writer_with_body(1)).size(), 66u);
}

TEST(LevinFragments, FitsInOneMessagePaddedInsideTheBody) {
  for (std::size_t body : {std::size_t{0}, std::size_t{10}, std::size_t{3039}}) {
    SCOPED_TRACE(body);
    const byte_slice msg = make_fragmented_notify(3072, 2002, writer_with_body(body));
    ASSERT_EQ(msg.size(), 3072u);
    const levin_header h = header_at(msg, 0);
    // The header counts the padding as body: it says 3039 even for a body of 10, so the zeros
    // reach the receiver as part of the body.
    EXPECT_EQ(field(h.body_size), 3039u);
    EXPECT_EQ(field(h.command), 2002u);
    EXPECT_EQ(field(h.flags), LEVIN_PACKET_REQUEST);
    EXPECT_FALSE(field(h.expect_response));
    EXPECT_TRUE(all_zero(msg.data() + 33 + body, 3039 - body));
    // With an empty body the index would be 32, the last byte of the header.
    if (body) {
      EXPECT_EQ(msg[33 + body - 1], 0xab);
    }
  }
}

// Joins the fragment bodies the way a receiver does and checks each header.
std::vector<std::uint8_t> join_fragments(const byte_slice& msg, std::size_t noise_size,
                                         std::vector<std::uint32_t>& flags) {
  // The size of msg must be a multiple of noise_size, or the last round reads past the end; the
  // caller asserts this first. Flags are appended, so the vector has to start empty. Padding stays
  // at the end of the result.
  std::vector<std::uint8_t> joined;
  for (std::size_t off = 0; off < msg.size(); off += noise_size) {
    const levin_header h = header_at(msg, off);
    EXPECT_EQ(field(h.signature), LEVIN_SIGNATURE);
    EXPECT_EQ(field(h.command), 0u);
    EXPECT_EQ(field(h.body_size), noise_size - 33);
    EXPECT_EQ(field(h.return_code), 0);
    EXPECT_FALSE(field(h.expect_response));
    EXPECT_EQ(field(h.protocol_version), 1u);
    flags.push_back(field(h.flags));
    joined.insert(joined.end(), msg.data() + off + 33, msg.data() + off + noise_size);
  }
  return joined;
}

TEST(LevinFragments, SplitIntoWholeNoiseSizedMessages) {
  struct frag_case {
    std::size_t noise_size;
    std::size_t body;  // payload is body + 33
    std::vector<std::uint32_t> flags;
  };
  // The payload, body + 33, is cut into pieces of noise_size - 33 bytes, rounded up: 6079 / 3039
  // gives three. The first piece has flags 4, the last 8 and those between 0.
  const frag_case cases[] = {
      {66, 34, {4, 0, 8}},         // one byte over: 67 payload bytes in 33-byte pieces
      {67, 35, {4, 8}},            // one byte over with a 34-byte space: exactly two pieces
      {3072, 3040, {4, 8}},        // one byte over the noise size
      {3072, 6046, {4, 0, 8}},     // payload 6079 = 2 * 3039 + 1
      {3072, 9084, {4, 0, 8}},     // payload of exactly three spaces: no padding
      {3072, 9085, {4, 0, 0, 8}},  // and one byte more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "noise " << c.noise_size << " body " << c.body);
    message_writer w;
    // Neighbouring bytes differ and the pattern repeats only after 256, so pieces that are swapped
    // or shifted by one do not go unnoticed.
    for (std::size_t i = 0; i < c.body; ++i) w.buffer.put(static_cast<std::uint8_t>(i * 7 + 1));
    const byte_slice msg = make_fragmented_notify(c.noise_size, 2002, std::move(w));
    ASSERT_EQ(msg.size(), c.flags.size() * c.noise_size);
    std::vector<std::uint32_t> flags;
    const std::vector<std::uint8_t> joined = join_fragments(msg, c.noise_size, flags);
    EXPECT_EQ(flags, c.flags);

    levin_header inner;
    std::memcpy(&inner, joined.data(), sizeof(inner));
    EXPECT_EQ(field(inner.signature), LEVIN_SIGNATURE);
    EXPECT_EQ(field(inner.command), 2002u);
    // The inner header keeps the true body length, while the outer ones count padding, so here a
    // receiver can tell where the body ends.
    EXPECT_EQ(field(inner.body_size), c.body);
    EXPECT_EQ(field(inner.flags), LEVIN_PACKET_REQUEST);
    EXPECT_FALSE(field(inner.expect_response));
    for (std::size_t i = 0; i < c.body; ++i)
      ASSERT_EQ(joined[33 + i], static_cast<std::uint8_t>(i * 7 + 1)) << "body byte " << i;
    EXPECT_TRUE(all_zero(joined.data() + 33 + c.body, joined.size() - 33 - c.body));
  }
}

TEST(LevinFragments, LastFragmentOfTheReferencePayload) {
  const byte_slice msg = make_fragmented_notify(3072, 2002, writer_with_body(6079 - 33, 0xcd));
  ASSERT_EQ(msg.size(), 9216u);
  const std::uint8_t* last = msg.data() + 2 * 3072;
  EXPECT_EQ(field(header_at(msg, 2 * 3072).flags), 8u);
  // Two pieces carry 2 * 3039 = 6078 bytes, which leaves one of the 6079 for the third. It follows
  // the header at index 33, and 3038 zeros fill the rest.
  EXPECT_EQ(last[33], 0xcd);
  EXPECT_TRUE(all_zero(last + 34, 3038));
}

}  // namespace
