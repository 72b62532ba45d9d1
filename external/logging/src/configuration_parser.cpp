/*
 * Reads logger settings from text, line by line, and stores them in a Configurations object. A
 * line starting with '*' picks the level, and the "name = value" lines after it are set for that
 * level until the next such line; "##" starts a comment. File and text input share parseLines,
 * which keeps the current level between calls of parseLine. Loggers::configureFromGlobal sits on
 * top: it cuts one file into sections headed by "--" and a logger id, and parses each section as
 * text for that logger.
 */
#include "grendax/configuration_parser.h"

#include <fstream>
#include <sstream>

#include "grendax/logger.h"
#include "grendax/loggers.h"
#include "grendax/os.h"
#include "grendax/storage.h"
#include "grendax/str.h"
#include "internal.h"

namespace el {

using base::internal::assertionFailure;
using base::utils::Str;

namespace {

// Position of the quote closing the one at `start`: the next quote that no
// backslash precedes. With `dropEscapes` each such backslash is removed.
std::size_t closingQuote(std::string& text, std::size_t start, bool dropEscapes) {
  // With dropEscapes, "a\"b" (quotes included) first gives end = 3; erasing the backslash at 2
  // moves that quote to 2, so the search goes on from 3 and finds the closing quote at 4. Looking
  // at end - 1 is always in range, because end is at least start + 1.
  std::size_t end = text.find('"', start + 1);
  while (end != std::string::npos && text[end - 1] == '\\') {
    if (dropEscapes) {
      text.erase(end - 1, 1);
      end = text.find('"', end);  // the escaped quote moved to end - 1
    } else {
      end = text.find('"', end + 1);
    }
  }
  return end;
}

bool parseLines(std::istream& in, Configurations* sender, int failureLine) {
  bool parsedSuccessfully = false;
  std::string line;
  std::string currConfigStr;
  std::string currLevelStr;
  Level currLevel = Level::Unknown;
  while (std::getline(in, line)) {
    // The level and the strings live outside the loop because a header line only records its level
    // for the lines that follow. parseLine also trims the line and cuts its comment in place, so
    // the failure message shows what is left of it.
    parsedSuccessfully = Configurations::Parser::parseLine(&line, &currConfigStr, &currLevelStr, &currLevel, sender);
    if (!parsedSuccessfully)
      assertionFailure(failureLine, "parsedSuccessfully", "Unable to parse configuration line: " + line);
  }
  return parsedSuccessfully;
}

}  // namespace

Configurations::Configurations(const std::string& configurationFile, bool useDefaultsForRemaining, Configurations* base)
    : configurationFile_(configurationFile), isFromFile_(false) {
  parseFromFile(configurationFile, base);
  if (useDefaultsForRemaining) setRemainingToDefault();
}

bool Configurations::parseFromFile(const std::string& configurationFile, Configurations* base) {
  // A missing path returns before anything is touched: neither the entries of base nor the new
  // file name are taken over.
  if (!base::utils::File::pathExists(configurationFile.c_str(), true)) {
    assertionFailure(375, "(assertionPassed = base::utils::File::pathExists(configurationFile.c_str(), true)) == true",
                     "Configuration file [" + configurationFile + "] does not exist!");
    return false;
  }
  const bool success = Parser::parseFromFile(configurationFile, this, base);
  configurationFile_ = configurationFile;
  isFromFile_ = success;
  return success;
}

bool Configurations::parseFromText(const std::string& configurationsString, Configurations* base) {
  const bool success = Parser::parseFromText(configurationsString, this, base);
  // A failed parse leaves the flag as it was, while parseFromFile overwrites it with its result
  // either way.
  if (success) isFromFile_ = false;
  return success;
}

bool Configurations::Parser::parseFromFile(const std::string& configurationFile, Configurations* sender,
                                           Configurations* base) {
  // The base goes in first so that the settings read afterwards replace its values. A null base
  // adds nothing.
  sender->setFromBase(base);
  std::ifstream fileStream_(configurationFile.c_str(), std::ifstream::in);
  if (!fileStream_.is_open()) {
    assertionFailure(492, "fileStream_.is_open()",
                     "Unable to open configuration file [" + configurationFile + "] for parsing.");
    return false;
  }
  return parseLines(fileStream_, sender, 501);
}

bool Configurations::Parser::parseFromText(const std::string& configurationsString, Configurations* sender,
                                           Configurations* base) {
  sender->setFromBase(base);
  std::stringstream ss(configurationsString);
  return parseLines(ss, sender, 517);
}

void Configurations::Parser::ignoreComments(std::string* line) {
  const std::size_t quotesStart = line->find('"');
  std::size_t quotesEnd = std::string::npos;
  if (quotesStart != std::string::npos) quotesEnd = closingQuote(*line, quotesStart, false);
  std::size_t foundAt = line->find("##");
  if (foundAt == std::string::npos) return;
  // A "##" within the quoted value is text, so the search starts again behind the closing quote.
  // In A = "x##y" ## z the quotes stand at 4 and 9; the "##" at 6 is passed over and the one at 11
  // starts the cut. The blank left at the end is trimmed by the callers.
  if (quotesEnd != std::string::npos && foundAt < quotesEnd) {
    foundAt = line->find("##", quotesEnd + 1);
    if (foundAt == std::string::npos) return;
  }
  line->erase(foundAt);
}

bool Configurations::Parser::isLevel(const std::string& line) { return !line.empty() && line[0] == '*'; }

bool Configurations::Parser::isComment(const std::string& line) {
  return line.size() >= 2 && line[0] == '#' && line[1] == '#';
}

bool Configurations::Parser::isConfig(const std::string& line) {
  if (line.empty()) return false;
  const char c = line[0];
  const bool asciiLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return asciiLetter && line.find('=') != std::string::npos;
}

bool Configurations::Parser::parseLine(std::string* line, std::string* currConfigStr, std::string* currLevelStr,
                                       Level* currLevel, Configurations* conf) {
  ConfigurationType currConfig = ConfigurationType::Unknown;
  std::string currValue;
  Str::trim(*line);
  if (isComment(*line)) return true;
  ignoreComments(line);
  Str::trim(*line);
  if (line->empty()) return true;
  if (isLevel(*line)) {
    // A bare "*" or "*:" names no level and leaves the previous one in force. Otherwise the first
    // and last characters are dropped: "* INFO:" has 7 characters, substr(1, 5) gives " INFO", and
    // trimming leaves "INFO". The last character is not looked at, so a header needs its closing
    // colon.
    if (line->size() <= 2) return true;
    *currLevelStr = line->substr(1, line->size() - 2);
    Str::trim(Str::toUpper(*currLevelStr));
    *currLevel = LevelHelper::convertFromString(currLevelStr->c_str());
    // The header counts as read even if its name gave Level::Unknown; that is reported at the next
    // setting line, where the level is needed.
    return true;
  }
  if (isConfig(*line)) {
    // The first '=' ends the name, so the value may contain more of them.
    const std::size_t assignment = line->find('=');
    *currConfigStr = line->substr(0, assignment);
    Str::trim(Str::toUpper(*currConfigStr));
    currConfig = ConfigurationTypeHelper::convertFromString(currConfigStr->c_str());
    currValue = line->substr(assignment + 1);
    Str::trim(currValue);
    const std::size_t quotesStart = currValue.find('"');
    if (quotesStart != std::string::npos) {
      // This changes currValue by removing the escaping backslashes, so quotesEnd is a position in
      // the shortened text.
      const std::size_t quotesEnd = closingQuote(currValue, quotesStart, true);
      if (quotesEnd == std::string::npos) {
        assertionFailure(599, "(quotesStart < quotesEnd)",
                         "Configuration error - No ending quote found in [" + *currConfigStr + "]");
      } else if (quotesStart + 1 == quotesEnd) {
        assertionFailure(601, "(quotesStart + 1 != quotesEnd)",
                         "Empty configuration value for [" + *currConfigStr + "]");
      } else {
        // Text outside the quotes is dropped here. For "a\"b" the value is now "a"b" with
        // quotesEnd 4, and substr(1, 3) gives a"b.
        currValue = currValue.substr(quotesStart + 1, quotesEnd - quotesStart - 1);
      }
    }
  }
  if (*currLevel == Level::Unknown)
    assertionFailure(608, "*currLevel != Level::Unknown", "Unrecognized severity level [" + *currLevelStr + "]");
  if (currConfig == ConfigurationType::Unknown)
    assertionFailure(609, "currConfig != ConfigurationType::Unknown",
                     "Unrecognized configuration [" + *currConfigStr + "]");
  if (*currLevel == Level::Unknown || currConfig == ConfigurationType::Unknown) return false;
  conf->set(*currLevel, currConfig, currValue);
  return true;
}

void Loggers::configureFromGlobal(const char* globalConfigurationFilePath) {
  std::ifstream gcfStream(globalConfigurationFilePath, std::ifstream::in);
  if (!gcfStream.is_open()) {
    assertionFailure(
        3463, "gcfStream.is_open()",
        std::string("Unable to open global configuration file [") + globalConfigurationFilePath + "] for parsing.");
    return;
  }
  std::string line;
  std::stringstream ss;
  Logger* logger = nullptr;
  // Works on whatever logger and ss hold at the time of the call, so it must run before either is
  // replaced, and only with a non-null logger.
  auto configure = [&]() {
    Configurations c;
    c.parseFromText(ss.str(), nullptr);
    logger->configure(c);
  };
  while (std::getline(gcfStream, line)) {
    Str::trim(line);
    if (Configurations::Parser::isComment(line)) continue;
    Configurations::Parser::ignoreComments(&line);
    Str::trim(line);
    if (line.size() > 2 && Str::startsWith(line, "--")) {
      if (!ss.str().empty() && logger != nullptr) configure();
      // Drops the finished section, and also lines that stood before the first header and so
      // belong to no logger. str() replaces the text only; clear() resets the stream's state
      // flags.
      ss.str(std::string());
      ss.clear();
      line = line.substr(2);
      Str::trim(line);
      if (line.size() > 1) logger = getLogger(line, true);
    } else {
      ss << line << "\n";
    }
  }
  // No header follows the last section, so it is applied after the loop.
  if (!ss.str().empty() && logger != nullptr) configure();
}

bool Loggers::configureFromArg(const char* argKey) {
  const base::utils::CommandLineArgs* args = base::Storage::getStorage().commandLineArgs();
  if (!args->hasParamWithValue(argKey)) return false;
  configureFromGlobal(args->getParamValue(argKey));
  // True says that the argument was given, not that its file could be opened or parsed.
  return true;
}

}  // namespace el
