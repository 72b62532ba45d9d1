/*
 * Fills the verbose settings of a VRegistry, one general level and a table of per-module levels,
 * from command line arguments or a list such as "net=2,db=1". setFromArgs() acts on a single
 * argument, while the Loggers functions reach the registry through the shared Storage.
 * VRegistry::allowed() later matches the stored names, as wildcard patterns, against a source
 * file's base name.
 */
#include <cstdlib>
#include <string>

#include "grendax/command_line_args.h"
#include "grendax/loggers.h"
#include "grendax/storage.h"
#include "grendax/str.h"
#include "grendax/vregistry.h"

namespace el {
namespace base {

namespace {

void chopSuffix(std::string& name, const char* suffix) {
  if (utils::Str::endsWith(name, suffix)) name.resize(name.size() - std::char_traits<char>::length(suffix));
}

// Reads like atoi, without its overflow hazard; the caller keeps the low 16 bits.
unsigned short verboseLevelOf(const char* text) {
  // Text without a leading number gives 0. The value wraps at 16 bits: 65537 becomes 1, and -1
  // becomes 65535, which setLevel() cuts to 9.
  return static_cast<unsigned short>(static_cast<unsigned long>(std::strtol(text, nullptr, 10)));
}

}  // namespace

void VRegistry::setModules(const char* modules) {
  // Held for the whole list, so allowed(), which takes the same lock, never sees half of it.
  threading::LockGuard guard(lock());
  static const char* const kSuffixes[] = {".h", ".c", ".cpp", ".cc", ".cxx", ".-inl.h", ".hxx", ".hpp", ".hh"};
  auto insert = [this](std::string name, unsigned short level) EL_REQUIRES(lock()) {
    if ((flags() & static_cast<unsigned int>(LoggingFlag::ModuleSuffixesOff)) != 0) {
      m_modules.insert(std::make_pair(name, level));
      return;
    }
    const char* previous = nullptr;
    for (const char* suffix : kSuffixes) {
      // The name net becomes net.h, net.c, net.cpp and so on: each round takes off what the last
      // one appended. The second chop keeps net.cc from becoming net.cc.cc.
      if (previous != nullptr) chopSuffix(name, previous);
      chopSuffix(name, suffix);
      name += suffix;
      m_modules.insert(std::make_pair(name, level));
      previous = suffix;
    }
  };

  bool isMod = true;
  std::string name;
  int level = -1;
  // An item without a level keeps its name, which then runs into the next one.
  for (; modules != nullptr && *modules; ++modules) {
    switch (*modules) {
      case '=':
        isMod = false;
        break;
      case ',':
        isMod = true;
        if (!name.empty() && level != -1) {
          insert(name, static_cast<unsigned short>(level));
          name.clear();
          level = -1;
        }
        break;
      default:
        if (isMod)
          name += *modules;
        else if (*modules >= '0' && *modules <= '9')
          level = *modules - '0';
        break;
    }
  }
  if (!name.empty() && level != -1) insert(name, static_cast<unsigned short>(level));
}

void VRegistry::setFromArgs(const utils::CommandLineArgs* args) {
  const bool modulesOff = (flags() & static_cast<unsigned int>(LoggingFlag::VerboseModulesOff)) != 0;
  // The first match wins: with -v present, --v and -vmodule are not looked at.
  if (args->hasParam("-v") || args->hasParam("--verbose") || args->hasParam("-V") || args->hasParam("--VERBOSE")) {
    setLevel(9);
  } else if (args->hasParamWithValue("--v")) {
    setLevel(verboseLevelOf(args->getParamValue("--v")));
  } else if (args->hasParamWithValue("--V")) {
    setLevel(verboseLevelOf(args->getParamValue("--V")));
  } else if (args->hasParamWithValue("-vmodule") && !modulesOff) {
    setModules(args->getParamValue("-vmodule"));
  } else if (args->hasParamWithValue("-VMODULE") && !modulesOff) {
    setModules(args->getParamValue("-VMODULE"));
  }
}

}  // namespace base

void Loggers::setVModules(const char* modules) {
  // setModules() does not test this flag itself, so its callers do.
  if (hasFlag(LoggingFlag::VerboseModulesOff)) return;
  base::Storage::getStorage().vRegistry()->setModules(modules);
}

void Loggers::clearVModules() { base::Storage::getStorage().vRegistry()->clearModules(); }

}  // namespace el
