#pragma once
// Constants of the binary form: header, type codes, and the varint widths.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tesso/storages/portable_storage_base.h"

namespace tesso {
namespace serialization {

constexpr std::uint32_t PORTABLE_STORAGE_SIGNATUREA = 0x01011101;
constexpr std::uint32_t PORTABLE_STORAGE_SIGNATUREB = 0x01020101;
constexpr std::uint8_t PORTABLE_STORAGE_FORMAT_VER = 1;
constexpr std::size_t PORTABLE_STORAGE_HEADER_SIZE = 9;  // two u32 signatures and the version byte

constexpr std::uint8_t SERIALIZE_TYPE_INT64 = 1;
constexpr std::uint8_t SERIALIZE_TYPE_INT32 = 2;
constexpr std::uint8_t SERIALIZE_TYPE_INT16 = 3;
constexpr std::uint8_t SERIALIZE_TYPE_INT8 = 4;
constexpr std::uint8_t SERIALIZE_TYPE_UINT64 = 5;
constexpr std::uint8_t SERIALIZE_TYPE_UINT32 = 6;
constexpr std::uint8_t SERIALIZE_TYPE_UINT16 = 7;
constexpr std::uint8_t SERIALIZE_TYPE_UINT8 = 8;
constexpr std::uint8_t SERIALIZE_TYPE_DOUBLE = 9;
constexpr std::uint8_t SERIALIZE_TYPE_STRING = 10;
constexpr std::uint8_t SERIALIZE_TYPE_BOOL = 11;
constexpr std::uint8_t SERIALIZE_TYPE_OBJECT = 12;
constexpr std::uint8_t SERIALIZE_TYPE_ARRAY = 13;
constexpr std::uint8_t SERIALIZE_FLAG_ARRAY = 0x80;

constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_MASK = 0x03;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_BYTE = 0;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_WORD = 1;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_DWORD = 2;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_INT64 = 3;
constexpr std::uint64_t PORTABLE_RAW_VARINT_MAX = 4611686018427387903ull;  // 2^62 - 1

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary form is copied as little-endian bytes");

// The type code of a stored value or array element type.
template <class T>
struct serialize_type_code;
template <>
struct serialize_type_code<std::int64_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_INT64;
};
template <>
struct serialize_type_code<std::int32_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_INT32;
};
template <>
struct serialize_type_code<std::int16_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_INT16;
};
template <>
struct serialize_type_code<std::int8_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_INT8;
};
template <>
struct serialize_type_code<std::uint64_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_UINT64;
};
template <>
struct serialize_type_code<std::uint32_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_UINT32;
};
template <>
struct serialize_type_code<std::uint16_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_UINT16;
};
template <>
struct serialize_type_code<std::uint8_t> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_UINT8;
};
template <>
struct serialize_type_code<double> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_DOUBLE;
};
template <>
struct serialize_type_code<std::string> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_STRING;
};
template <>
struct serialize_type_code<bool> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_BOOL;
};
template <>
struct serialize_type_code<section> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_OBJECT;
};
template <>
struct serialize_type_code<array_entry> {
  static constexpr std::uint8_t value = SERIALIZE_TYPE_ARRAY;
};

}  // namespace serialization
}  // namespace tesso
