#include "cryptonote_basic/portable_binary_writer.h"

#include <boost/archive/impl/archive_serializer_map.ipp>

namespace boost {
namespace archive {
namespace detail {
template class archive_serializer_map<::test_archive::portable_binary_oarchive>;
}  // namespace detail
}  // namespace archive
}  // namespace boost
