/*
 * Turns objects that Boost can serialize into a byte stream of length-prefixed integers, raw bytes
 * and class bookkeeping. Boost's base class drives it: operator<< reaches save_override, which
 * passes values on until one of the save overloads takes them, and those end in save_binary. The
 * archive keeps only a reference to the stream, so the stream must outlive it.
 */
#pragma once
// Test-only writer of the portable binary archive form: the fixtures of the reader tests are made
// with it. Integers wider than a byte are written in their shortest portable form.

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

namespace test_archive {

class portable_binary_oarchive : public boost::archive::detail::common_oarchive<portable_binary_oarchive> {
  using base = boost::archive::detail::common_oarchive<portable_binary_oarchive>;
  // The Boost bases cast themselves to this class and call its protected members, which needs
  // friendship.
  friend class boost::archive::detail::interface_oarchive<portable_binary_oarchive>;
  friend class boost::archive::detail::common_oarchive<portable_binary_oarchive>;
  friend class boost::archive::save_access;

 public:
  // The signature and library version come first in the stream, so a reader has to be opened with
  // the same choice of no_header. The signature has 22 characters and starts with the bytes 01 16,
  // its length.
  explicit portable_binary_oarchive(std::ostream& os, unsigned int flags = 0) : base(flags), os_(os) {
    if (!(flags & boost::archive::no_header)) {
      save(std::string(boost::archive::BOOST_ARCHIVE_SIGNATURE()));
      save(boost::archive::BOOST_ARCHIVE_VERSION());
    }
  }

  void save_binary(const void* p, std::size_t n) { os_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }

  // The portable form of any integer, for hand-made fixtures too.
  void put_integer(std::int64_t v) {
    const bool negative = v < 0;
    // Negates in unsigned arithmetic, so the lowest int64 value gives the magnitude 2^63 without
    // signed overflow.
    std::uint64_t m = negative ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    unsigned char bytes[8];
    signed char n = 0;
    // Low byte first, and zero writes no bytes at all: 0 becomes 00, 0x1234 becomes 02 34 12.
    while (m) {
      bytes[n++] = static_cast<unsigned char>(m);
      m >>= 8;
    }
    // The sign travels in the length byte: -5 becomes ff 05.
    const signed char len = negative ? static_cast<signed char>(-n) : n;
    save_binary(&len, 1);
    save_binary(bytes, static_cast<std::size_t>(n));
  }
  // Separate from put_integer because values from 2^63 up would turn negative there. The length
  // here runs from 0 to 8.
  void put_unsigned(std::uint64_t v) {
    unsigned char bytes[8];
    signed char n = 0;
    while (v) {
      bytes[n++] = static_cast<unsigned char>(v);
      v >>= 8;
    }
    save_binary(&n, 1);
    save_binary(bytes, static_cast<std::size_t>(n));
  }

 protected:
  template <class T>
  void save_override(const T& t) {
    // The overload below hides the base's functions of this name, so everything else is forwarded
    // explicitly.
    base::save_override(t);
  }
  // Writes nothing for an optional class id; being a non-template, it wins over the forwarding
  // template.
  void save_override(const boost::archive::class_id_optional_type&) {}

  // One-byte types go out raw, with no length byte: an unsigned char 7 is 07, while a wider
  // integer 7 is 01 07.
  void save(bool t) { save_byte(t ? 1 : 0); }
  void save(char t) { save_byte(static_cast<unsigned char>(t)); }
  void save(signed char t) { save_byte(static_cast<unsigned char>(t)); }
  void save(unsigned char t) { save_byte(t); }
  template <class T>
  std::enable_if_t<std::is_integral<T>::value && (sizeof(T) > 1)> save(const T& t) {
    if constexpr (std::is_signed<T>::value)
      put_integer(static_cast<std::int64_t>(t));
    else
      put_unsigned(static_cast<std::uint64_t>(t));
  }
  void save(const std::string& s) {
    put_unsigned(s.size());
    save_binary(s.data(), s.size());
  }
  void save(const boost::archive::class_name_type& t) { save(std::string(static_cast<const char*>(t))); }
  // Boost's bookkeeping types are classes, not integers, so the integral template does not take
  // them. Class ids go out signed; versions, object ids and counts go out unsigned.
  void save(const boost::archive::version_type& t) { put_unsigned(static_cast<std::uint32_t>(t)); }
  void save(const boost::archive::library_version_type& t) { put_unsigned(static_cast<std::uint16_t>(t)); }
  void save(const boost::archive::class_id_type& t) { put_integer(static_cast<std::int16_t>(t)); }
  void save(const boost::archive::class_id_reference_type& t) {
    put_integer(static_cast<std::int16_t>(static_cast<const boost::archive::class_id_type&>(t)));
  }
  void save(const boost::archive::object_id_type& t) { put_unsigned(static_cast<std::uint32_t>(t)); }
  void save(const boost::archive::object_reference_type& t) {
    put_unsigned(static_cast<std::uint32_t>(static_cast<const boost::archive::object_id_type&>(t)));
  }
  void save(const boost::archive::tracking_type& t) { save(static_cast<bool>(t)); }
  void save(const boost::serialization::collection_size_type& t) { put_unsigned(static_cast<std::size_t>(t)); }
  void save(const boost::serialization::item_version_type& t) { put_unsigned(static_cast<unsigned int>(t)); }

 private:
  void save_byte(unsigned char b) { save_binary(&b, 1); }
  std::ostream& os_;
};

}  // namespace test_archive

// Has to stand at global scope, because the macro opens Boost's own namespace. It lets classes
// exported for polymorphic use be saved through this archive.
BOOST_SERIALIZATION_REGISTER_ARCHIVE(::test_archive::portable_binary_oarchive)
