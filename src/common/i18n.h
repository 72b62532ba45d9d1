#pragma once
// Translations of user-facing texts from compiled translation files (.qm),
// found on disk or among the files built into the program.

#include <cstddef>
#include <string>

// The user's language code from LANG (or LC_ALL): "de_DE.UTF-8" gives "de_de".
std::string i18n_get_language();

// Loads the translation file of `language` (the detected one when empty) and
// adds its messages to the process-wide table: 0 on success, -1 on failure.
// Must not overlap any i18n_translate call; the table is not locked.
int i18n_set_language(const char* directory, const char* base, std::string language = std::string());

// The translation of `s` in `context`, or `s` itself when there is none.
const char* i18n_translate(const char* s, const std::string& context);

namespace i18n {
// A built-in translation file by exact name.
bool find_embedded_file(const std::string& name, std::string& data);
// The raw UTF-16 big-endian to UTF-8 conversion of translation records.
std::string utf16be_to_utf8(const unsigned char* data, std::size_t size);
}  // namespace i18n
