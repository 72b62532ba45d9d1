/*
 * Turns a tree of sections into bytes by recursion. pack_entry_to_buff writes a field count, then
 * a length byte, a name and a value for each field; the two visitors write the type code and
 * payload, and call back into it for nested sections. The stream needs only put for one byte and
 * write for a run of bytes. Nothing is rolled back on a throw, so bytes already put stay in the
 * stream. Numbers are copied as they lie in memory, in the host's byte order.
 */
#pragma once
// Writer of the binary form. Entries go out in the section's name order and
// every varint takes its smallest width. Failures are logged in
// "serialization" and thrown as std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "tesso/storages/portable_storage_base.h"
#include "tesso/storages/portable_storage_bin_utils.h"
#include "tesso/storages/portable_storage_log.h"

namespace tesso {
namespace serialization {

template <class t_stream>
void pack_raw(t_stream& strm, const void* data, std::size_t size) {
  strm.write(static_cast<const std::uint8_t*>(data), size);
}

// The low two bits carry the width mark and the value sits above them, so each limit is what fits
// after the shift: 63 << 2 is 252 and fits a byte, while 64 << 2 is 256 and needs the word form.
template <class t_stream>
void pack_varint(t_stream& strm, std::size_t val) {
  if (val <= 63) {
    strm.put(static_cast<std::uint8_t>(val << 2 | PORTABLE_RAW_SIZE_MARK_BYTE));
  } else if (val <= 16383) {
    const std::uint16_t v = static_cast<std::uint16_t>(val << 2 | PORTABLE_RAW_SIZE_MARK_WORD);
    pack_raw(strm, &v, sizeof(v));
  } else if (val <= 1073741823) {
    const std::uint32_t v = static_cast<std::uint32_t>(val << 2 | PORTABLE_RAW_SIZE_MARK_DWORD);
    pack_raw(strm, &v, sizeof(v));
  } else if (val <= PORTABLE_RAW_VARINT_MAX) {
    // Widened before the shift, since a 32-bit size_t would lose its top two bits.
    const std::uint64_t v = static_cast<std::uint64_t>(val) << 2 | PORTABLE_RAW_SIZE_MARK_INT64;
    pack_raw(strm, &v, sizeof(v));
  } else {
    throw_storage_error(log_category::serialization::name,
                        "failed to pack varint - too big amount = " + std::to_string(val));
  }
}

template <class t_stream>
void pack_string(t_stream& strm, const std::string& s) {
  // An empty string still writes its zero length.
  pack_varint(strm, s.size());
  if (!s.empty()) pack_raw(strm, s.data(), s.size());
}

template <class t_stream>
void pack_entry_to_buff(t_stream& strm, const section& sec);

template <class t_stream>
struct array_entry_store_visitor {
  explicit array_entry_store_visitor(t_stream& strm) : m_strm(strm) {}

  template <class T>
  void operator()(const array_entry_t<T>& arr) const {
    // One type byte covers the whole array. Only a nested array adds its own code and count, by
    // coming back through this operator.
    m_strm.put(static_cast<std::uint8_t>(serialize_type_code<T>::value | SERIALIZE_FLAG_ARRAY));
    pack_varint(m_strm, arr.m_elements.size());
    // Three uint32 values go out as one 12-byte block; bools take the loop, one byte each.
    if constexpr (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value) {
      if (!arr.m_elements.empty()) pack_raw(m_strm, arr.m_elements.data(), arr.m_elements.size() * sizeof(T));
    } else {
      for (const auto& el : arr.m_elements) {
        if constexpr (std::is_same<T, bool>::value)
          m_strm.put(static_cast<std::uint8_t>(el ? 1 : 0));
        else if constexpr (std::is_same<T, std::string>::value)
          pack_string(m_strm, el);
        else if constexpr (std::is_same<T, section>::value)
          pack_entry_to_buff(m_strm, el);
        else
          el.apply_visitor(*this);  // nested array
      }
    }
  }
  t_stream& m_strm;
};

template <class t_stream>
struct storage_entry_store_visitor {
  explicit storage_entry_store_visitor(t_stream& strm) : m_strm(strm) {}

  template <class T>
  void operator()(const T& v) const {
    m_strm.put(serialize_type_code<T>::value);
    // bool is tested first because is_arithmetic also accepts it.
    if constexpr (std::is_same<T, bool>::value)
      m_strm.put(static_cast<std::uint8_t>(v ? 1 : 0));
    else if constexpr (std::is_arithmetic<T>::value)
      pack_raw(m_strm, &v, sizeof(v));
    else if constexpr (std::is_same<T, std::string>::value)
      pack_string(m_strm, v);
    else if constexpr (std::is_same<T, section>::value)
      pack_entry_to_buff(m_strm, v);
    else
      static_assert(sizeof(T) == 0, "arrays are written by their own overload");
  }
  // Overload resolution prefers this non-template for arrays, which keeps them away from the
  // static_assert above.
  void operator()(const array_entry& v) const { v.apply_visitor(array_entry_store_visitor<t_stream>(m_strm)); }
  t_stream& m_strm;
};

template <class t_stream>
void pack_entry_to_buff(t_stream& strm, const section& sec) {
  pack_varint(strm, sec.m_named_entries.size());
  for (const auto& [name, entry] : sec.m_named_entries) {
    // The length must fit the single byte written below.
    if (name.size() > 254) {
      throw_storage_error(log_category::serialization::name,
                          "storage_entry_name is too long: " + std::to_string(name.size()) + ", val: " + name);
    }
    if (name.empty()) throw_storage_error(log_category::serialization::name, "storage_entry_name is empty");
    strm.put(static_cast<std::uint8_t>(name.size()));
    pack_raw(strm, name.data(), name.size());
    entry.apply_visitor(storage_entry_store_visitor<t_stream>(strm));
  }
}

}  // namespace serialization
}  // namespace tesso
