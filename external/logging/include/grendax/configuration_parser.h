#pragma once
// Reads configuration text into a configuration set, line by line. A rejected
// line is reported on stderr and leaves the set as it was.

#include <string>

#include "grendax/configurations.h"

namespace el {

class Configurations::Parser : base::NoCopy {
 public:
  Parser() = delete;

  // Both return the result of the last line read, false when there was none.
  static bool parseFromFile(const std::string& configurationFile, Configurations* sender,
                            Configurations* base = nullptr);
  static bool parseFromText(const std::string& configurationsString, Configurations* sender,
                            Configurations* base = nullptr);

  // Cuts "##" and what follows, unless the "##" lies inside the first quoted part.
  static void ignoreComments(std::string* line);
  static bool isLevel(const std::string& line);
  static bool isComment(const std::string& line);
  static bool isConfig(const std::string& line);
  // One line; rewrites it trimmed and without its comment. The name, level
  // text and level carry over from line to line.
  static bool parseLine(std::string* line, std::string* currConfigStr, std::string* currLevelStr, Level* currLevel,
                        Configurations* conf);
};

}  // namespace el
