#pragma once
// The portable binary archives of Boost.Serialization, the form of the peer-state file and of older
// chain files: every integer wider than a byte is a signed length byte n followed by |n| bytes of
// its magnitude, least significant first (n = 0 for zero, n < 0 for a negative value; an unsigned
// 64-bit value travels as the signed value with the same bits), and single bytes travel as they
// are. The header is the signature, a library version and one flags byte whose bit 0x40 marks
// magnitudes stored most significant first. The class, object and collection bookkeeping is the
// library's; these archives only supply the primitive forms.
//
// Include this header only where a file of that form is read or written: it pulls in the archive
// framework.

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

namespace serialization {

// An integer whose stored length exceeds its member's width.
class portable_binary_iarchive_exception : public boost::archive::archive_exception {
 public:
  portable_binary_iarchive_exception() : archive_exception(archive_exception::incompatible_native_format) {}
  const char* what() const noexcept override { return "integer cannot be represented"; }
};

class portable_binary_iarchive : public boost::archive::detail::common_iarchive<portable_binary_iarchive> {
  using base = boost::archive::detail::common_iarchive<portable_binary_iarchive>;
  friend class boost::archive::detail::interface_iarchive<portable_binary_iarchive>;
  friend class boost::archive::detail::common_iarchive<portable_binary_iarchive>;
  friend class boost::archive::load_access;

 public:
  // Reads the archive header (signature, library version, flags byte) unless flags hold no_header.
  explicit portable_binary_iarchive(std::istream& is, unsigned int flags = 0);

  // count raw bytes; a short stream throws input_stream_error.
  void load_binary(void* address, std::size_t count);

  // Bytes still unread, or SIZE_MAX when the stream cannot tell. Element counts are checked against
  // it, so that a count in the file never sets aside more room than the file could fill.
  std::size_t bytes_left();

  // Whether count elements, each at least one byte long, can still be in the input; throws
  // input_stream_error otherwise.
  void check_count(std::uint64_t count);

 protected:
  template <class T>
  void load_override(T& t) {
    base::load_override(t);
  }
  // Binary forms carry no optional class id.
  void load_override(boost::archive::class_id_optional_type&) {}

  // Single bytes as they are.
  void load(bool& t);
  void load(char& t) { load_binary(&t, 1); }
  void load(signed char& t) { load_binary(&t, 1); }
  void load(unsigned char& t) { load_binary(&t, 1); }

  // Wider integers in the portable form.
  template <class T>
  std::enable_if_t<std::is_integral<T>::value && (sizeof(T) > 1)> load(T& t) {
    const std::int64_t v = load_integer(sizeof(T));
    t = static_cast<T>(v);
  }

  void load(std::string& s);
  void load(boost::archive::class_name_type& t);
  void load(boost::archive::version_type& t);
  void load(boost::archive::library_version_type& t);
  void load(boost::archive::class_id_type& t);
  void load(boost::archive::object_id_type& t);
  void load(boost::archive::tracking_type& t);
  void load(boost::serialization::collection_size_type& t);
  void load(boost::serialization::item_version_type& t);

 private:
  // The portable integer form into a member of width bytes; a longer form is refused.
  std::int64_t load_integer(std::size_t width);
  void read_header();
  template <class Int, class Wrapper>
  std::remove_reference_t<Wrapper> load_as() {
    Int v{};
    load(v);
    return std::remove_reference_t<Wrapper>(v);
  }

  std::istream& is_;
  bool big_endian_ = false;
};

class portable_binary_oarchive : public boost::archive::detail::common_oarchive<portable_binary_oarchive> {
  using base = boost::archive::detail::common_oarchive<portable_binary_oarchive>;
  friend class boost::archive::detail::interface_oarchive<portable_binary_oarchive>;
  friend class boost::archive::detail::common_oarchive<portable_binary_oarchive>;
  friend class boost::archive::save_access;

 public:
  // Writes the archive header (signature, library version 0, flags byte 0x80: least significant
  // first) unless flags hold no_header.
  explicit portable_binary_oarchive(std::ostream& os, unsigned int flags = 0);

  // count raw bytes; a stream that fails throws output_stream_error.
  void save_binary(const void* address, std::size_t count);

 protected:
  template <class T>
  void save_override(const T& t) {
    base::save_override(t);
  }
  void save_override(const boost::archive::class_id_optional_type&) {}

  void save(bool t) { save_byte(t ? 1 : 0); }
  void save(char t) { save_byte(static_cast<unsigned char>(t)); }
  void save(signed char t) { save_byte(static_cast<unsigned char>(t)); }
  void save(unsigned char t) { save_byte(t); }

  template <class T>
  std::enable_if_t<std::is_integral<T>::value && (sizeof(T) > 1)> save(const T& t) {
    // Same bits: an unsigned 64-bit value at or above 2^63 gets a negative length byte.
    save_integer(static_cast<std::int64_t>(t));
  }

  void save(const std::string& s);
  void save(const boost::archive::class_name_type& t);
  void save(const boost::archive::version_type& t);
  void save(const boost::archive::library_version_type& t);
  void save(const boost::archive::class_id_type& t);
  void save(const boost::archive::class_id_reference_type& t);
  void save(const boost::archive::object_id_type& t);
  void save(const boost::archive::object_reference_type& t);
  void save(const boost::archive::tracking_type& t);
  void save(const boost::serialization::collection_size_type& t);
  void save(const boost::serialization::item_version_type& t);

 private:
  void save_integer(std::int64_t v);
  void save_byte(unsigned char b) { save_binary(&b, 1); }

  std::ostream& os_;
};

}  // namespace serialization

namespace boost {
namespace archive {
using portable_binary_iarchive = ::serialization::portable_binary_iarchive;
using portable_binary_iarchive_exception = ::serialization::portable_binary_iarchive_exception;
using portable_binary_oarchive = ::serialization::portable_binary_oarchive;
}  // namespace archive
}  // namespace boost

BOOST_SERIALIZATION_REGISTER_ARCHIVE(::serialization::portable_binary_iarchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(::serialization::portable_binary_oarchive)
