/*
 * Turns integers, strings and the library's bookkeeping values into bytes and back for a pair of
 * Boost archives. Wider integers pass through load_integer and save_integer, and all bytes finally
 * go through load_binary and save_binary, which turn a stream failure into an exception. The
 * constructors handle the header before any object, and its flags byte fixes the reader's byte
 * order for the integers that follow. Nothing in the stream names a type, so each load must take
 * the same integer form, in the same order, as the matching save.
 */
#include "serialization/portable_binary_archive.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <algorithm>
#include <cstring>
#include <limits>

namespace serialization {

using boost::archive::archive_exception;

namespace {
constexpr unsigned char big_endian_flag = 0x40;
// Written by the output archive; the reader tests only the other bit.
constexpr unsigned char little_endian_flag = 0x80;
}  // namespace

portable_binary_iarchive::portable_binary_iarchive(std::istream& is, unsigned int flags) : base(flags), is_(is) {
  // Without a header the body is taken to be in this library's own form.
  if (flags & boost::archive::no_header)
    set_library_version(boost::archive::BOOST_ARCHIVE_VERSION());
  else
    read_header();
}

void portable_binary_iarchive::read_header() {
  std::string signature;
  // This length and the version below are decoded while big_endian_ is still false, since the
  // flags byte comes after them. A magnitude of one byte reads the same in either order.
  load(signature);
  if (signature != boost::archive::BOOST_ARCHIVE_SIGNATURE())
    boost::serialization::throw_exception(archive_exception(archive_exception::invalid_signature));
  // The stored library version says nothing about this form; the bookkeeping is read as this
  // library writes it.
  boost::archive::library_version_type version;
  load(version);
  set_library_version(boost::archive::BOOST_ARCHIVE_VERSION());
  unsigned char flags = 0;
  load_binary(&flags, 1);
  big_endian_ = (flags & big_endian_flag) != 0;
}

void portable_binary_iarchive::load_binary(void* address, std::size_t count) {
  if (count == 0) return;
  is_.read(static_cast<char*>(address), static_cast<std::streamsize>(count));
  if (!is_ || static_cast<std::size_t>(is_.gcount()) != count)
    boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}

std::size_t portable_binary_iarchive::bytes_left() {
  constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();
  // A failed stream counts as empty, so check_count then refuses every count but zero.
  if (!is_) return 0;
  std::streambuf* buf = is_.rdbuf();
  if (!buf) return unknown;
  const auto here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here == std::streampos(-1)) return unknown;
  const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
  // The position is restored before the end is examined, so a failed seek to the end does not skip
  // the unread input. With here at 10 and end at 50 the result is 40.
  buf->pubseekpos(here, std::ios::in);
  if (end == std::streampos(-1) || end < here) return unknown;
  return static_cast<std::size_t>(end - here);
}

void portable_binary_iarchive::check_count(std::uint64_t count) {
  // A stream of unknown length reports the largest size_t, which lets the count through; loading a
  // string therefore also grows its buffer in steps.
  if (count > bytes_left())
    boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}

// Reads the signed length byte, then the magnitude. The bytes fe 2c 01 give n = -2 and magnitude
// 0x012c, so the result is -300.
std::int64_t portable_binary_iarchive::load_integer(std::size_t width) {
  signed char n = 0;
  load_binary(&n, 1);
  if (n == 0) return 0;
  const bool negative = n < 0;
  const std::size_t len = static_cast<std::size_t>(negative ? -static_cast<int>(n) : n);
  // Must come before the read below: for widths up to 8 it also keeps len within the buffer.
  if (len > width) boost::serialization::throw_exception(portable_binary_iarchive_exception());
  unsigned char bytes[8] = {};
  load_binary(bytes, len);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i)
    v |= static_cast<std::uint64_t>(bytes[big_endian_ ? len - 1 - i : i]) << (8 * i);
  // Negating in unsigned arithmetic keeps a magnitude of 2^63 defined, where negating the signed
  // value would overflow.
  if (negative) v = ~v + 1;
  return static_cast<std::int64_t>(v);
}

void portable_binary_iarchive::load(bool& t) {
  unsigned char b = 0;
  load_binary(&b, 1);
  t = b != 0;
}

void portable_binary_iarchive::load(std::string& s) {
  std::size_t n = 0;
  load(n);
  check_count(n);
  // In pieces, so that a stream that cannot tell its length never buys room on the count's word.
  s.clear();
  while (s.size() < n) {
    const std::size_t had = s.size();
    // A count of 70000 is read as 65536 bytes and then 4464; if the stream ends early, load_binary
    // throws and s keeps what was already added.
    const std::size_t step = std::min<std::size_t>(n - had, 65536);
    s.resize(had + step);
    load_binary(&s[had], step);
  }
}

void portable_binary_iarchive::load(boost::archive::class_name_type& t) {
  std::string name;
  load(name);
  // One byte of the fixed buffer is kept for the terminator written below.
  if (name.size() > BOOST_SERIALIZATION_MAX_KEY_SIZE - 1)
    boost::serialization::throw_exception(archive_exception(archive_exception::invalid_class_name));
  std::memcpy(t.t, name.data(), name.size());
  t.t[name.size()] = '\0';
}

// The library's bookkeeping values, each read as the integer it wraps.
void portable_binary_iarchive::load(boost::archive::version_type& t) { t = load_as<std::uint32_t, decltype(t)>(); }
void portable_binary_iarchive::load(boost::archive::library_version_type& t) {
  t = load_as<std::uint16_t, decltype(t)>();
}
// Signed, because the library marks a null pointer with class id -1, stored as ff 01.
void portable_binary_iarchive::load(boost::archive::class_id_type& t) { t = load_as<std::int16_t, decltype(t)>(); }
void portable_binary_iarchive::load(boost::archive::object_id_type& t) { t = load_as<std::uint32_t, decltype(t)>(); }
void portable_binary_iarchive::load(boost::archive::tracking_type& t) { t = load_as<bool, decltype(t)>(); }
void portable_binary_iarchive::load(boost::serialization::collection_size_type& t) {
  t = load_as<std::size_t, decltype(t)>();
}
void portable_binary_iarchive::load(boost::serialization::item_version_type& t) {
  t = load_as<std::uint32_t, decltype(t)>();
}

portable_binary_oarchive::portable_binary_oarchive(std::ostream& os, unsigned int flags) : base(flags), os_(os) {
  if (flags & boost::archive::no_header) return;
  // The order must mirror read_header: signature, version, then the flags as one raw byte without
  // a length.
  save(std::string(boost::archive::BOOST_ARCHIVE_SIGNATURE()));
  save(boost::archive::library_version_type(0));
  save_byte(little_endian_flag);
}

void portable_binary_oarchive::save_binary(const void* address, std::size_t count) {
  if (count == 0) return;
  os_.write(static_cast<const char*>(address), static_cast<std::streamsize>(count));
  if (!os_) boost::serialization::throw_exception(archive_exception(archive_exception::output_stream_error));
}

void portable_binary_oarchive::save_integer(std::int64_t v) {
  const bool negative = v < 0;
  // The magnitude is formed in unsigned arithmetic, so the smallest int64 gives 2^63 without
  // overflow.
  std::uint64_t m = negative ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  // One length byte plus at most eight bytes of magnitude.
  unsigned char out[9];
  std::size_t n = 0;
  // Strips the low byte each round, so no leading zero bytes are stored: 300 becomes 02 2c 01.
  // Zero skips the loop and is written as the single byte 0.
  while (m) {
    out[1 + n++] = static_cast<unsigned char>(m);
    m >>= 8;
  }
  out[0] = static_cast<unsigned char>(negative ? -static_cast<int>(n) : static_cast<int>(n));
  save_binary(out, 1 + n);
}

void portable_binary_oarchive::save(const std::string& s) {
  // The length uses the portable integer form, so an empty string is one zero byte.
  save(s.size());
  save_binary(s.data(), s.size());
}

void portable_binary_oarchive::save(const boost::archive::class_name_type& t) {
  save(std::string(static_cast<const char*>(t)));
}

// The library's bookkeeping values, each written as the integer the reader takes it for.
void portable_binary_oarchive::save(const boost::archive::version_type& t) { save(static_cast<std::uint32_t>(t)); }
void portable_binary_oarchive::save(const boost::archive::library_version_type& t) {
  save(static_cast<std::uint16_t>(t));
}
void portable_binary_oarchive::save(const boost::archive::class_id_type& t) { save(static_cast<std::int16_t>(t)); }
// Forwards to the plain class id, so a reference has the same bytes as the id it repeats.
void portable_binary_oarchive::save(const boost::archive::class_id_reference_type& t) {
  save(static_cast<const boost::archive::class_id_type&>(t));
}
void portable_binary_oarchive::save(const boost::archive::object_id_type& t) { save(static_cast<std::uint32_t>(t)); }
void portable_binary_oarchive::save(const boost::archive::object_reference_type& t) {
  save(static_cast<const boost::archive::object_id_type&>(t));
}
void portable_binary_oarchive::save(const boost::archive::tracking_type& t) { save(static_cast<bool>(t)); }
void portable_binary_oarchive::save(const boost::serialization::collection_size_type& t) {
  save(static_cast<std::size_t>(t));
}
void portable_binary_oarchive::save(const boost::serialization::item_version_type& t) {
  save(static_cast<std::uint32_t>(t));
}

}  // namespace serialization

namespace boost {
namespace archive {
namespace detail {
// The included .ipp holds this template's member definitions; instantiating them here gives the
// archive registrations in the header something to link against.
template class archive_serializer_map<::serialization::portable_binary_iarchive>;
template class archive_serializer_map<::serialization::portable_binary_oarchive>;
}  // namespace detail
}  // namespace archive
}  // namespace boost
