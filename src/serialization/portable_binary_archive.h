#pragma once
// The portable binary input archive of Boost.Serialization, as older files of the node were written:
// every integer wider than a byte is a length byte n followed by n bytes, least significant first
// (n = 0 for zero; a negative length byte marks a negated value), and single bytes travel as they
// are. The class, object and collection bookkeeping is the library's; this archive only supplies
// the primitive forms. Nothing in the node writes this form any more, so there is no output side.
//
// Include this header only where a file of that form is read: it pulls in the archive framework.

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <type_traits>

namespace serialization {

class portable_binary_iarchive : public boost::archive::detail::common_iarchive<portable_binary_iarchive> {
  using base = boost::archive::detail::common_iarchive<portable_binary_iarchive>;
  friend class boost::archive::detail::interface_iarchive<portable_binary_iarchive>;
  friend class boost::archive::detail::common_iarchive<portable_binary_iarchive>;
  friend class boost::archive::load_access;

 public:
  // Reads the archive header (signature and library version) unless flags hold no_header.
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
};

}  // namespace serialization

namespace boost {
namespace archive {
using portable_binary_iarchive = ::serialization::portable_binary_iarchive;
}  // namespace archive
}  // namespace boost

BOOST_SERIALIZATION_REGISTER_ARCHIVE(::serialization::portable_binary_iarchive)
