#pragma once
// The translation files built into the program (generated table).

#include <string>

namespace i18n {

struct embedded_file {
  const std::string* name;
  const std::string* data;
};

// In a fixed order, closed by an entry whose two pointers are null.
extern const embedded_file embedded_files[];

}  // namespace i18n
