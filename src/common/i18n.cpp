#include "common/i18n.h"

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/translation_files.h"
#include "tesso/file_io_utils.h"

namespace {

constexpr unsigned char qm_magic[16] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                        0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
constexpr unsigned char tag_hashes = 0x42, tag_messages = 0x69;
constexpr unsigned char tag_end = 0x01, tag_translation = 0x03, tag_source = 0x06, tag_context = 0x07;
// One language's catalogue of the programs' messages is some hundreds of KB.
constexpr std::size_t max_translation_file_size = 4 << 20;

// Key: context, one zero byte, source text.
std::map<std::string, std::string>& i18n_entries() {
  static std::map<std::string, std::string> entries;
  return entries;
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool exists(const std::string& path) {
  boost::system::error_code ec;
  const auto type = boost::filesystem::status(path, ec).type();
  return type != boost::filesystem::status_error && type != boost::filesystem::file_not_found;
}

int parse(const std::string& file) {
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t n = file.size();
  if (n < 16 || std::memcmp(data, qm_magic, 16) != 0 || n == 16) return -1;

  std::size_t hashes = 0, hash_count = 0, messages = 0;
  bool have_hashes = false, have_messages = false;
  std::size_t pos = 16;
  while (pos < n) {
    if (pos + 5 > n) return -1;
    const unsigned char tag = data[pos];
    const std::uint32_t len = be32(data + pos + 1);
    if (len >= n || n - len < pos + 5) return -1;
    if (tag == tag_hashes) {
      have_hashes = true;
      hashes = pos + 5;
      hash_count = len / 8;
    } else if (tag == tag_messages) {
      have_messages = true;
      messages = pos + 5;
    }
    pos += 5 + len;
  }
  if (!have_hashes || !have_messages) return -1;

  auto& entries = i18n_entries();
  std::string context, source, translation;
  for (std::size_t e = 0; e < hash_count; ++e) {
    // Offsets are checked against the whole file, not the messages section.
    std::size_t m = messages + be32(data + hashes + e * 8 + 4);
    for (;;) {
      if (m >= n || n - m < 5) return -1;  // even the one-byte end marker needs five
      const unsigned char tag = data[m];
      if (tag == tag_end) {
        std::string key = context;
        key.push_back('\0');
        key += source;
        entries[key] = translation;
        context.clear();
        source.clear();
        translation.clear();
        break;
      }
      const std::uint32_t len = be32(data + m + 1);
      if (len >= n || n - len < m + 5) return -1;
      const unsigned char* record = data + m + 5;
      if (tag == tag_translation)
        translation = i18n::utf16be_to_utf8(record, len);
      else if (tag == tag_source)
        source.assign(reinterpret_cast<const char*>(record), len);
      else if (tag == tag_context)
        context.assign(reinterpret_cast<const char*>(record), len);
      m += 5 + len;
    }
  }
  return 0;
}

// 1: loaded into `file`; 0: nothing found; -1: found on disk but unreadable.
int find_file(const std::string& directory, const std::string& name, std::string& file) {
  const std::string path = directory + "/" + name;
  if (exists(path)) return tesso::file_io_utils::load_file_to_string(path, file, max_translation_file_size) ? 1 : -1;
  return i18n::find_embedded_file(name, file) ? 1 : 0;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

namespace i18n {

bool find_embedded_file(const std::string& name, std::string& data) {
  for (const embedded_file* f = embedded_files; f->name != nullptr; ++f) {
    if (*f->name == name) {
      data = *f->data;
      return true;
    }
  }
  return false;
}

std::string utf16be_to_utf8(const unsigned char* data, std::size_t size) {
  std::string out;
  std::size_t i = 0;
  while (size - i >= 2) {
    std::uint32_t cp = (std::uint32_t(data[i]) << 8) | data[i + 1];
    i += 2;
    if (cp >= 0xD800 && cp <= 0xDBFF && size - i >= 2) {
      const std::uint32_t low = (std::uint32_t(data[i]) << 8) | data[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp <= 0x7F) {
      out += char(cp);
    } else if (cp <= 0x7FF) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace i18n

std::string i18n_get_language() {
  const char* e = env("LANG");
  if (e == nullptr) e = env("LC_ALL");
  std::string lang = e != nullptr ? e : "en";
  lang = lang.substr(0, lang.find('.'));
  lang = lang.substr(0, lang.find('@'));
  static const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-.@";
  if (lang.find_first_not_of(allowed) != std::string::npos) return "en";
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lang.size() > 16) return "en";
  return lang;
}

int i18n_set_language(const char* directory, const char* base, std::string language) {
  if (directory == nullptr || base == nullptr) return -1;
  if (language.empty()) language = i18n_get_language();

  std::string file;
  int found = find_file(directory, std::string(base) + "_" + language + ".qm", file);
  if (found == 0) {
    const std::size_t underscore = language.find('_');
    if (underscore == std::string::npos) return -1;
    found = find_file(directory, std::string(base) + "_" + language.substr(0, underscore) + ".qm", file);
  }
  if (found != 1) return -1;
  return parse(file);
}

const char* i18n_translate(const char* s, const std::string& context) {
  std::string key = context;
  key.push_back('\0');
  key += s;
  const auto& entries = i18n_entries();
  const auto it = entries.find(key);
  return it == entries.end() ? s : it->second.c_str();
}
