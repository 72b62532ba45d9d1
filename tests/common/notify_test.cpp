#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/notify.h"
#include "common/spawn.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), mode);
}

// Children of this process named `name`, running or zombie, from the process table.
int childrenNamed(const std::string& name) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != name) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) ++count;
  }
  ::closedir(proc);
  return count;
}

class Notifications : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("notify:INFO,spawn:INFO", true);
    out = dir.file("out");
    recorder = dir.file("record");
    // Writes its arguments, then what it inherited, and publishes it all at once.
    writeScript(recorder,
                "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done\n"
                "  [ -e /proc/$$/fd/50 ] && echo inherited-descriptor\n"
                // Read by the shell itself: a child would see the mask the shell holds while it forks.
                "  while IFS= read -r l; do case \"$l\" in SigBlk:*) echo \"$l\";; esac; done < /proc/$$/status\n"
                "  echo \"env=$ZELD_NOTIFY_TEST\"; pwd -P; } > '" +
                    out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  }

  std::string awaitOutput() {
    if (!zeld_test::wait_until([&] { return ::access(out.c_str(), F_OK) == 0; }, std::chrono::seconds(10),
                               std::chrono::milliseconds(10)))
      return "<program did not run>";
    const std::string got = slurp(out);
    ::unlink(out.c_str());
    return got;
  }

  std::vector<std::pair<el::Level, std::string>> logs() {
    std::vector<std::pair<el::Level, std::string>> got;
    for (const auto& r : capture->take())
      if (r.logger == "notify" || r.logger == "spawn") got.emplace_back(r.level, r.message);
    return got;
  }

  zeld_test::temp_dir dir;
  std::string out;
  std::string recorder;
};

std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof(buf)) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

TEST_F(Notifications, CommandTextSplitsAtEverySeparator) {
  const std::string p = recorder;
  struct Case {
    std::string spec;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {p + " %s", {p, "%s"}},
      {p + "  %s", {p, "", "%s"}},
      {p + " %s ", {p, "%s", ""}},
      {p + "\t%s\t-x", {p, "%s", "-x"}},
      {p, {p}},
  };
  for (const Case& c : cases) {
    tools::Notify n(c.spec.c_str());
    EXPECT_EQ(n.get_filename(), p);
    EXPECT_EQ(n.get_args(), c.args) << c.spec;
  }
  EXPECT_TRUE(logs().empty());
}

TEST_F(Notifications, BadCommandTexts) {
  struct Case {
    const char* spec;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "Null spec"},
      {"", "File not found: "},
      {" /bin/sh", "File not found: "},
      {"/no/such/program %s", "File not found: /no/such/program"},
  };
  for (const Case& c : cases) {
    try {
      tools::Notify n(c.spec);
      ADD_FAILURE() << "accepted " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(logs(), (std::vector<std::pair<el::Level, std::string>>{{el::Level::Error, c.error}}));
  }

  const std::string warning =
      "A notification spec contains a quote or backslash: note that these are handled verbatim, which may not be "
      "the intent";
  for (const std::string quirk : {" '%s'", " \"%s\"", " a\\b"}) {
    tools::Notify n((recorder + quirk).c_str());
    EXPECT_EQ(n.get_args().back(), quirk.substr(1));  // taken verbatim
    EXPECT_EQ(logs(), (std::vector<std::pair<el::Level, std::string>>{{el::Level::Warning, warning}}));
  }
}

TEST_F(Notifications, ProgramGetsTheSubstitutedArguments) {
  // A descriptor the node leaves open without close-on-exec must not reach the program.
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  ASSERT_EQ(::dup2(leak, 50), 50);
  ::setenv("ZELD_NOTIFY_TEST", "seen", 1);
  // Nor does the node's signal mask.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);

  const std::string inherited = "SigBlk:\t0000000000000000\nenv=seen\n" + cwd() + "\n";
  tools::Notify plain((recorder + " %s").c_str());
  EXPECT_EQ(plain.notify("%s", "abc", nullptr), 0);
  EXPECT_EQ(awaitOutput(), "1\n[abc]\n" + inherited);

  // Values stay one argument each, whatever they hold: no shell sees them.
  tools::Notify several((recorder + "  --block=%s %h").c_str());
  EXPECT_EQ(several.notify("%s", "a b", "%h", "$(touch pwned); x", nullptr), 0);
  EXPECT_EQ(awaitOutput(), "3\n[]\n[--block=a b]\n[$(touch pwned); x]\n" + inherited);
  EXPECT_NE(::access("pwned", F_OK), 0);

  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::unsetenv("ZELD_NOTIFY_TEST");
  ::close(50);
  ::close(leak);
}

TEST(NotifyReplace, Substitution) {
  struct Step {
    const char* tag;
    const char* value;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<Step> steps;
    std::vector<std::string> result;
  };
  const Case cases[] = {
      {{"p", "%s", "x%sy%s"}, {{"%s", "abc"}}, {"p", "abc", "xabcyabc"}},
      {{"%s"}, {{"%s", "%h"}, {"%h", "5"}}, {"5"}},
      {{"%s"}, {{"%h", "5"}, {"%s", "%h"}}, {"%h"}},
      {{"%s%s"}, {{"%s", "%s%s"}}, {"%s%s%s%s"}},  // inserted text is not searched again
      {{"aaa"}, {{"aa", "b"}}, {"ba"}},            // occurrences do not overlap
      {{"%s", ""}, {{"", "zz"}}, {"%s", ""}},      // an empty tag changes nothing
      {{"-%s-"}, {{"%s", ""}}, {"--"}},            // an empty value deletes the tag
  };
  for (const Case& c : cases) {
    std::vector<std::string> v = c.args;
    for (const Step& s : c.steps) tools::replace(v, s.tag, s.value);
    EXPECT_EQ(v, c.result);
  }
}

TEST_F(Notifications, SpawnWaitsAndReports) {
  const std::string three = dir.file("three");
  writeScript(three, "exit 3\n");
  EXPECT_EQ(tools::spawn(three.c_str(), {three}, true), 3);
  EXPECT_EQ(logs(), (std::vector<std::pair<el::Level, std::string>>{{el::Level::Info, "Child exited with 3"}}));

  EXPECT_EQ(tools::spawn("/bin/true", {"true"}, false), 0);
  EXPECT_TRUE(logs().empty());

  const std::string killed = dir.file("killed");
  writeScript(killed, "kill -9 $$\n");
  EXPECT_EQ(tools::spawn(killed.c_str(), {killed}, true), -1);
  EXPECT_EQ(logs(), (std::vector<std::pair<el::Level, std::string>>{{el::Level::Error, "Child killed by signal 9"}}));

  // No search along PATH: a bare name is a path relative to the working directory.
  struct Case {
    std::string path;
    int error;
  };
  const std::string notExecutable = dir.file("plain");
  writeScript(notExecutable, "exit 0\n", 0644);
  const Case unstartable[] = {{"/no/such/program", ENOENT}, {"sh", ENOENT}, {notExecutable, EACCES}};
  for (const Case& c : unstartable)
    for (bool wait : {false, true}) {
      EXPECT_EQ(tools::spawn(c.path.c_str(), {c.path}, wait), -1) << c.path;
      EXPECT_EQ(logs(), (std::vector<std::pair<el::Level, std::string>>{
                            {el::Level::Error, "CreateProcess failed. Error code " + std::to_string(c.error)}}));
    }
}

TEST_F(Notifications, StartedProgramsAreReaped) {
  const std::string quick = dir.file("quick");
  writeScript(quick, "exit 0\n");
  tools::Notify n((quick + " %s").c_str());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(n.notify("%s", "x", nullptr), 0);
  // A waiting spawn still gets its own child's status meanwhile.
  const std::string three = dir.file("three");
  writeScript(three, "exit 3\n");
  EXPECT_EQ(tools::spawn(three.c_str(), {three}, true), 3);

  // Every one ends and none stays behind as a zombie.
  int left = -1;
  zeld_test::wait_until([&] { return (left = childrenNamed("quick")) == 0; }, std::chrono::seconds(10),
                        std::chrono::milliseconds(10));
  EXPECT_EQ(left, 0);
}
