#pragma once
// The type names that storage messages print. They are fixed here rather
// than taken from typeid, whose names for the 64-bit integers differ between
// toolchains ("m"/"l" here, "y"/"x" in the messages peers and logs expect).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "tesso/storages/portable_storage_base.h"

namespace tesso {
namespace serialization {

template <class T>
struct storage_type_name {
  static std::string get() { return typeid(T).name(); }
};

#define TESSO_STORAGE_TYPE_NAME(type, text)   \
  template <>                                 \
  struct storage_type_name<type> {            \
    static std::string get() { return text; } \
  };

TESSO_STORAGE_TYPE_NAME(std::uint64_t, "y")
TESSO_STORAGE_TYPE_NAME(std::uint32_t, "j")
TESSO_STORAGE_TYPE_NAME(std::uint16_t, "t")
TESSO_STORAGE_TYPE_NAME(std::uint8_t, "h")
TESSO_STORAGE_TYPE_NAME(std::int64_t, "x")
TESSO_STORAGE_TYPE_NAME(std::int32_t, "i")
TESSO_STORAGE_TYPE_NAME(std::int16_t, "s")
TESSO_STORAGE_TYPE_NAME(std::int8_t, "a")
TESSO_STORAGE_TYPE_NAME(double, "d")
TESSO_STORAGE_TYPE_NAME(bool, "b")
TESSO_STORAGE_TYPE_NAME(std::string, "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE")
TESSO_STORAGE_TYPE_NAME(section, "N5tesso13serialization7sectionE")
TESSO_STORAGE_TYPE_NAME(array_entry, "N5tesso13serialization11array_entryE")

#undef TESSO_STORAGE_TYPE_NAME

// array_entry_t<T>: the name built the way the mangled name of the class is.
template <class T>
struct storage_type_name<array_entry_t<T>> {
  static std::string get() {
    const std::string inner = storage_type_name<T>::get();
    return "N5tesso13serialization13array_entry_tI" + inner + "EE";
  }
};
// A nested name inside the same namespace is written as a substitution.
template <>
struct storage_type_name<array_entry_t<section>> {
  static std::string get() { return "N5tesso13serialization13array_entry_tINS0_7sectionEEE"; }
};
template <>
struct storage_type_name<array_entry_t<array_entry>> {
  static std::string get() { return "N5tesso13serialization13array_entry_tINS0_11array_entryEEE"; }
};

// Byte arrays print their size as the 64-bit unsigned literal it is written as.
template <std::size_t N>
struct storage_type_name<std::array<std::uint8_t, N>> {
  static std::string get() { return "St5arrayIhLy" + std::to_string(N) + "EE"; }
};

template <class T>
std::string type_name_of() {
  return storage_type_name<T>::get();
}

}  // namespace serialization
}  // namespace tesso
