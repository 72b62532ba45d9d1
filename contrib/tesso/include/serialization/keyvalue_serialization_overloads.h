#pragma once
// Typed reads and writes of one named base-type field of a message: look the
// name up and convert what is stored there into the field's type. Refused or
// out-of-range values throw to the message's loader, which fails the load.

#include "storages/portable_storage.h"

namespace tesso {
namespace serialization {

template <bool is_base_type>
struct kv_serialization_overloads_impl_is_base_serializable_types;

template <>
struct kv_serialization_overloads_impl_is_base_serializable_types<true> {
  // `Cat` is the log category of the reading module.
  template <class Cat = log_category::default_category, class t_type, class t_storage>
  static bool kv_serialize(const t_type& d, t_storage& stg, typename t_storage::hsection hparent_section,
                           const char* pname) {
    return stg.template set_value<t_type, Cat>(pname, t_type(d), hparent_section);
  }

  // False when the name is absent (the field keeps its value).
  template <class Cat = log_category::default_category, class t_type, class t_storage>
  static bool kv_unserialize(t_type& d, t_storage& stg, typename t_storage::hsection hparent_section,
                             const char* pname) {
    return stg.template get_value<t_type, Cat>(pname, d, hparent_section);
  }
};

}  // namespace serialization
}  // namespace tesso
