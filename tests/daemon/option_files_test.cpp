// The one list of options that name a file or a program, read against the
// options' own descriptions.

#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/program.h"
#include "daemon/start_checks.h"

namespace {

namespace po = boost::program_options;

// Each option whose description names a file, a path or a program (the
// log's own aside) gives its value to option_files(), which the rule on the
// log's files reads: an entry dropped from the list, or an option of the
// kind added without one, fails here.
TEST(OptionFiles, EveryOptionNamingAFileOrAProgramIsInTheList) {
  const std::regex naming(R"(\b(file|files|path|program)\b)", std::regex::icase);
  const std::set<std::string> the_logs_own{"log-file", "max-log-file-size", "max-log-files"};
  std::set<std::string> naming_options;
  for (const auto& option : daemonize::every_option().options())
    if (!the_logs_own.count(option->long_name()) && std::regex_search(option->description(), naming))
      naming_options.insert(option->long_name());
  // Enough to know the rule is the one --help is read by; each is checked below.
  ASSERT_GE(naming_options.size(), 10u);

  for (const std::string& name : naming_options) {
    SCOPED_TRACE(name);
    // One value every kind takes: a path, a program's first word, an ipc:// socket.
    const std::string probe = "/probe/" + name;
    const std::vector<std::string> args{"--" + name, "ipc://" + probe};
    po::variables_map vm;
    ASSERT_NO_THROW(po::store(po::command_line_parser(args).options(daemonize::every_option()).run(), vm));
    bool listed = false;
    for (const daemonize::option_file& file : daemonize::option_files(vm)) {
      if (file.path.find("/probe/") == std::string::npos) continue;  // another option's default
      EXPECT_EQ(file.option, name) << file.path;
      listed = listed || file.path.find(probe) != std::string::npos;
    }
    EXPECT_TRUE(listed) << "--" << name << " names a file or a program, and option_files() does not give it";
  }
}

}  // namespace
