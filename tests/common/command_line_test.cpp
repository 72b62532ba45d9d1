/*
 * Checks how options are declared, registered, parsed and read back through the command_line
 * helpers over Boost.Program_options. Shared descriptors are registered by full(), parse() turns a
 * list of texts into a variables_map, and each test reads the map with the same descriptors. A
 * value is found by the descriptor's name and converted to its type, so a read needs both to
 * match. The resolver of one option logs its calls in a shared vector, which a test must clear
 * just before the read it wants to observe.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <boost/program_options/parsers.hpp>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "logging/log_fixture.h"

namespace po = boost::program_options;
using command_line::arg_descriptor;

namespace {

const arg_descriptor<bool> arg_testnet = {"testnet", "Test network", false};
const arg_descriptor<bool> arg_stagenet = {"stagenet", "Staging network", false};
const arg_descriptor<bool> arg_regtest = {"regtest", "Regression test network", false};
// Declared true on purpose: a switch reads as false when it is not on the command line, whatever
// default its descriptor names.
const arg_descriptor<bool> arg_on_by_default = {"on-by-default", "Declared true", true};
const arg_descriptor<std::string> arg_level = {"log-level", "Log level", "0"};
// The final true means that the option has no default, so the empty string before it is neither
// stored nor shown when the option is absent.
const arg_descriptor<std::string> arg_proxy = {"proxy", "Proxy", "", true};
const arg_descriptor<long long> arg_peers = {"out-peers", "Peers", -1};
const arg_descriptor<unsigned short> arg_idle = {"idle", "Idle threshold", 90};
// A list needs no default in its descriptor; when it is not given it reads as empty and counts as
// defaulted.
const arg_descriptor<std::vector<std::string>> arg_peer_list = {"add-peer", "Peers to add"};

using u128 = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<
    128, 128, boost::multiprecision::unsigned_magnitude, boost::multiprecision::unchecked, void>>;
// Exactly 128 bits wide and unsigned, so the largest value it can hold is ~u128(0), which a test
// below passes in as decimal text.
const arg_descriptor<u128> arg_difficulty = {"fixed-difficulty", "Difficulty", 0};
const arg_descriptor<int> arg_tos = {"tos-flag", "TOS", -1};
const arg_descriptor<unsigned int> arg_threads = {"max-concurrency", "Threads", 0};
const arg_descriptor<unsigned long long> arg_size = {"max-log-file-size", "Size", 104850000};

// One call of the port's resolver, with the arguments just as it received them.
struct resolve_call {
  std::array<bool, 2> switches;
  bool defaulted;
  std::string value;
};
// Grows whenever the resolver runs, and reading the option is not the only occasion: the help text
// shows 28080 and 38080, which only the resolver can supply.
std::vector<resolve_call> calls;

// The switches arrive in the order of the pointer list, so index 0 is testnet and index 1
// stagenet. The descriptor holds their addresses, so they must live as long as it does.
const arg_descriptor<std::string, false, true, 2> arg_port = {
    "p2p-bind-port",
    "Port",
    "18080",
    {{&arg_testnet, &arg_stagenet}},
    [](std::array<bool, 2> switches, bool defaulted, std::string value) -> std::string {
      calls.push_back({switches, defaulted, value});
      // A port given by the user wins over the network switches. Only the default is replaced, and
      // testnet takes precedence if both switches are on.
      if (!defaulted) return value;
      return switches[0] ? "28080" : switches[1] ? "38080" : value;
    }};

// Unlike the port, this resolver ignores whether the value was defaulted, so a folder given by the
// user gets the network's subfolder as well. The first switch that is on decides.
const arg_descriptor<std::string, false, true, 3> arg_data_dir = {
    "data-dir",
    "Data folder",
    "/data",
    {{&arg_testnet, &arg_stagenet, &arg_regtest}},
    [](std::array<bool, 3> switches, bool, std::string value) -> std::string {
      if (switches[0]) return value + "/testnet";
      if (switches[1]) return value + "/stagenet";
      if (switches[2]) return value + "/regtest";
      return value;
    }};

po::variables_map parse(const po::options_description& desc, std::vector<const char*> args) {
  // Boost skips the first element as the program name, so without this filler the first real
  // argument would be lost. The list is taken by value, so the caller's own list stays as it was.
  args.insert(args.begin(), "prog");
  po::variables_map vm;
  // Texts are converted and checked during store, so a refused value throws from here and parse
  // returns no map.
  po::store(po::parse_command_line(static_cast<int>(args.size()), args.data(), desc), vm);
  po::notify(vm);
  return vm;
}

po::options_description full() {
  po::options_description desc;
  // The four switches have one type and fit in a loop; the other descriptors differ in type, and
  // each needs its own call of the template.
  for (const auto* s : {&arg_testnet, &arg_stagenet, &arg_regtest, &arg_on_by_default}) command_line::add_arg(desc, *s);
  command_line::add_arg(desc, arg_level);
  command_line::add_arg(desc, arg_proxy);
  command_line::add_arg(desc, arg_peers);
  command_line::add_arg(desc, arg_idle);
  command_line::add_arg(desc, arg_peer_list);
  command_line::add_arg(desc, arg_difficulty);
  command_line::add_arg(desc, arg_tos);
  command_line::add_arg(desc, arg_threads);
  command_line::add_arg(desc, arg_size);
  command_line::add_arg(desc, arg_port);
  command_line::add_arg(desc, arg_data_dir);
  return desc;
}

}  // namespace

TEST(CommandLine, SwitchesAreFalseUnlessGiven) {
  const auto desc = full();
  auto vm = parse(desc, {});
  EXPECT_FALSE(command_line::get_arg(vm, arg_on_by_default));
  EXPECT_FALSE(command_line::get_arg(vm, arg_testnet));
  vm = parse(desc, {"--on-by-default", "--testnet"});
  EXPECT_TRUE(command_line::get_arg(vm, arg_on_by_default));
  EXPECT_TRUE(command_line::get_arg(vm, arg_testnet));
}

TEST(CommandLine, PlainValues) {
  const auto desc = full();
  auto vm = parse(desc, {});
  EXPECT_EQ(command_line::get_arg(vm, arg_level), "0");
  EXPECT_TRUE(command_line::is_arg_defaulted(vm, arg_level));
  // A default counts as a value, so has_arg alone does not tell whether the user gave the option;
  // is_arg_defaulted does.
  EXPECT_TRUE(command_line::has_arg(vm, arg_level));
  EXPECT_EQ(command_line::get_arg(vm, arg_peers), -1);
  EXPECT_EQ(command_line::get_arg(vm, arg_idle), 90);

  // No default: no value at all.
  EXPECT_FALSE(command_line::has_arg(vm, arg_proxy));
  // Neither present nor defaulted: an option without a value is a third state. Ask has_arg before
  // reading such an option, because get_arg throws on it.
  EXPECT_FALSE(command_line::is_arg_defaulted(vm, arg_proxy));
  EXPECT_THROW(command_line::get_arg(vm, arg_proxy), boost::bad_any_cast);

  // A multi-value option defaults to the empty list.
  EXPECT_TRUE(command_line::get_arg(vm, arg_peer_list).empty());
  EXPECT_TRUE(command_line::has_arg(vm, arg_peer_list));
  EXPECT_TRUE(command_line::is_arg_defaulted(vm, arg_peer_list));

  // The large numbers are the top values of their types: 2^128 - 1, 2^32 - 1 and 2^64 - 1. The
  // texts -5 and -7 stand as separate arguments and must still be taken as values, not as options.
  vm = parse(desc, {"--log-level", "2", "--proxy", "127.0.0.1:9050", "--out-peers", "-5", "--add-peer", "a",
                    "--add-peer", "b", "--fixed-difficulty", "340282366920938463463374607431768211455", "--tos-flag",
                    "-7", "--max-concurrency", "4294967295", "--max-log-file-size", "18446744073709551615"});
  EXPECT_EQ(command_line::get_arg(vm, arg_level), "2");
  EXPECT_FALSE(command_line::is_arg_defaulted(vm, arg_level));
  EXPECT_TRUE(command_line::has_arg(vm, arg_proxy));
  EXPECT_EQ(command_line::get_arg(vm, arg_proxy), "127.0.0.1:9050");
  EXPECT_EQ(command_line::get_arg(vm, arg_peers), -5);
  EXPECT_EQ(command_line::get_arg(vm, arg_peer_list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(command_line::get_arg(vm, arg_difficulty), ~u128(0));
  EXPECT_EQ(command_line::get_arg(vm, arg_tos), -7);
  EXPECT_EQ(command_line::get_arg(vm, arg_threads), 4294967295u);
  EXPECT_EQ(command_line::get_arg(vm, arg_size), 18446744073709551615ull);

  // Reading a name that was never registered, or under another type, throws.
  const arg_descriptor<std::string> unknown = {"unknown", "", ""};
  EXPECT_THROW(command_line::get_arg(vm, unknown), boost::bad_any_cast);
  EXPECT_FALSE(command_line::is_arg_defaulted(vm, unknown));
  // The name is registered, but as a string. The stored type has to match the descriptor exactly;
  // the text "2" is not converted to an int on reading.
  const arg_descriptor<int> wrong_type = {"log-level", "", 0};
  EXPECT_THROW(command_line::get_arg(vm, wrong_type), boost::bad_any_cast);
}

// A refused text is a parse error that names the option and the value; signed
// options keep their negative values.
TEST(CommandLine, CheckedTexts) {
  const arg_descriptor<std::string> port = {"rpc-bind-port", "Port", "1", false, &command_line::is_port};
  const arg_descriptor<std::vector<std::string>> ports = {"ports", "Ports", &command_line::is_port};
  // Combines a resolver with a text check. The resolver returns the value unchanged, so what the
  // test reads back is the text that passed the check.
  const arg_descriptor<std::string, false, true, 2> dependent = {
      "zmq-port",
      "Port",
      "2",
      {{&arg_testnet, &arg_stagenet}},
      [](std::array<bool, 2>, bool, std::string value) { return value; },
      false,
      &command_line::is_port};
  // Starts from the full set because the dependent port needs testnet and stagenet registered when
  // it is read.
  po::options_description desc = full();
  command_line::add_arg(desc, port);
  command_line::add_arg(desc, ports);
  command_line::add_arg(desc, dependent);

  struct refused {
    const char* option;
    const char* value;
  };
  // Several rows would pass if they were wrapped or cut: 4294967376 is 2^32 + 80, so its low 32
  // bits are port 80, and 65536 cut to 16 bits is 0. "+80" and "0x50" also stand for 80 but are
  // refused, as a port must be plain digits.
  const refused cases[] = {
      {"--rpc-bind-port", "65536"},  {"--rpc-bind-port", "70000"},
      {"--rpc-bind-port", "-1"},     {"--rpc-bind-port", "abc"},
      {"--rpc-bind-port", "+80"},    {"--rpc-bind-port", "0x50"},
      {"--ports", "99999"},          {"--zmq-port", "4294967376"},
      {"--max-concurrency", "-1"},   {"--max-concurrency", "4294967296"},
      {"--max-log-file-size", "-5"}, {"--max-log-file-size", "0x10"},
      {"--idle", "65536"},           {"--idle", " 5"},
  };
  for (const auto& c : cases) {
    // The form with '=' ties the value to its option, so a text starting with a minus sign or a
    // blank cannot be taken for a separate argument.
    const std::string arg = std::string(c.option) + "=" + c.value;
    try {
      parse(desc, {arg.c_str()});
      // Reached only if parse accepted the text. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "taken: " << arg;
    } catch (const po::invalid_option_value& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string("'") + c.option + "'"), std::string::npos) << what;
      EXPECT_NE(what.find(std::string("('") + c.value + "')"), std::string::npos) << what;
    }
  }
  // one bad occurrence of a list spoils the list
  EXPECT_THROW(parse(desc, {"--ports=1", "--ports=65536"}), po::invalid_option_value);

  // These sit on the edge of what is accepted: 65535 is the highest port, while 0, an empty text
  // and leading zeros pass too. The check does not rewrite the text, so "00080" comes back with
  // its zeros.
  const auto vm = parse(desc, {"--rpc-bind-port=65535", "--ports=0", "--ports", "", "--zmq-port=00080",
                               "--out-peers=-5", "--tos-flag=-1"});
  EXPECT_EQ(command_line::get_arg(vm, port), "65535");
  EXPECT_EQ(command_line::get_arg(vm, ports), (std::vector<std::string>{"0", ""}));
  EXPECT_EQ(command_line::get_arg(vm, dependent), "00080");
  EXPECT_EQ(command_line::get_arg(vm, arg_peers), -5);
  EXPECT_EQ(command_line::get_arg(vm, arg_tos), -1);
}

TEST(CommandLine, ShownDefaults) {
  const auto desc = full();
  // Each alternative is the resolver's answer with one switch on. For the data folder that
  // matters, since its resolver stops at the first switch set and would otherwise never show the
  // regtest path.
  EXPECT_EQ(desc.find("p2p-bind-port", false).format_parameter(),
            "arg (=18080, 28080 if 'testnet', 38080 if 'stagenet')");
  EXPECT_EQ(desc.find("data-dir", false).format_parameter(),
            "arg (=/data, /data/testnet if 'testnet', /data/stagenet if 'stagenet', /data/regtest if 'regtest')");
  EXPECT_EQ(desc.find("out-peers", false).format_parameter(), "arg (=-1)");
  EXPECT_EQ(desc.find("tos-flag", false).format_parameter(), "arg (=-1)");
  EXPECT_EQ(desc.find("max-log-file-size", false).format_parameter(), "arg (=104850000)");
  EXPECT_EQ(desc.find("fixed-difficulty", false).format_parameter(), "arg (=0)");
  EXPECT_EQ(desc.find("log-level", false).format_parameter(), "arg (=0)");
  // An empty list and an option without a default both show a bare "arg", so the help text does
  // not tell them apart.
  EXPECT_EQ(desc.find("add-peer", false).format_parameter(), "arg");
  EXPECT_EQ(desc.find("proxy", false).format_parameter(), "arg");
  EXPECT_EQ(desc.find("idle", false).description(), "Idle threshold");
}

TEST(CommandLine, DependentValues) {
  const auto desc = full();
  auto vm = parse(desc, {"--stagenet"});
  // Cleared after registering and parsing, so the single entry expected below comes from get_arg.
  calls.clear();
  EXPECT_EQ(command_line::get_arg(vm, arg_port), "38080");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].switches, (std::array<bool, 2>{false, true}));
  EXPECT_TRUE(calls[0].defaulted);
  EXPECT_EQ(calls[0].value, "18080");
  // The option still counts as defaulted although the resolver turned 18080 into 38080: the flag
  // tells where the value came from, not whether it changed.
  EXPECT_TRUE(command_line::is_arg_defaulted(vm, arg_port));

  vm = parse(desc, {"--testnet", "--p2p-bind-port", "1234"});
  calls.clear();
  // The testnet switch is on, but the resolver sees that the value was given and returns 1234
  // instead of 28080.
  EXPECT_EQ(command_line::get_arg(vm, arg_port), "1234");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].switches, (std::array<bool, 2>{true, false}));
  EXPECT_FALSE(calls[0].defaulted);
  EXPECT_EQ(calls[0].value, "1234");

  // A given value passes through the resolver as well.
  vm = parse(desc, {"--regtest", "--data-dir", "/srv/node"});
  EXPECT_EQ(command_line::get_arg(vm, arg_data_dir), "/srv/node/regtest");

  // Without its switches registered the read fails.
  po::options_description bare;
  // Registering and parsing work without the switches; the gap only shows on reading, when their
  // values are looked up. Register a dependent option together with all its switches.
  command_line::add_arg(bare, arg_port);
  const auto bare_vm = parse(bare, {});
  EXPECT_THROW(command_line::get_arg(bare_vm, arg_port), boost::bad_any_cast);
}

// Adds nothing to the log fixture; it gives the tests that read log records a suite name of their
// own.
class CommandLineLog : public LogFixture {};

TEST_F(CommandLineLog, DuplicatesKeepTheFirst) {
  el::Loggers::setCategories("*:WARNING", true);
  po::options_description desc;
  command_line::add_arg(desc, arg_level);
  const arg_descriptor<std::string> again = {"log-level", "Another text", "4"};
  // The second registration is dropped with an error in the log, not an exception, so the program
  // would go on with the first description and default.
  command_line::add_arg(desc, again);
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, el::Level::Error);
  EXPECT_EQ(records[0].logger, "default");
  EXPECT_EQ(records[0].message, "Argument already exists: log-level");
  // The last argument set to false only silences the complaint. The duplicate is still ignored, as
  // the option count below shows.
  command_line::add_arg(desc, again, false);
  command_line::add_arg(desc, command_line::arg_help);
  command_line::add_arg(desc, command_line::arg_help, false);
  EXPECT_TRUE(capture->take().empty());
  command_line::add_arg(desc, command_line::arg_help);
  EXPECT_EQ(capture->take().size(), 1u);
  // Six calls leave two options, log-level and help.
  ASSERT_EQ(desc.options().size(), 2u);
  EXPECT_EQ(desc.find("log-level", false).description(), "Log level");
  const auto vm = parse(desc, {});
  // Reading through the rejected descriptor gives "0", the default of the first one, not its own
  // "4", because the lookup goes by name.
  EXPECT_EQ(command_line::get_arg(vm, again), "0");

  // Names match exactly: a prefix of a registered name is a new option.
  const arg_descriptor<std::string> prefix = {"log", "Prefix", ""};
  // The duplicate check must not use Boost's prefix matching, or "log" would be taken for
  // "log-level" and dropped.
  command_line::add_arg(desc, prefix);
  EXPECT_EQ(desc.options().size(), 3u);
}

TEST(CommandLine, PredefinedSwitches) {
  EXPECT_STREQ(command_line::arg_help.name, "help");
  EXPECT_STREQ(command_line::arg_help.description, "Produce help message");
  EXPECT_STREQ(command_line::arg_version.name, "version");
  EXPECT_STREQ(command_line::arg_version.description, "Output version information");
  po::options_description desc;
  command_line::add_arg(desc, command_line::arg_help);
  command_line::add_arg(desc, command_line::arg_version);
  // Only one of the two switches is given, so this also shows that they are read independently.
  const auto vm = parse(desc, {"--version"});
  EXPECT_FALSE(command_line::get_arg(vm, command_line::arg_help));
  EXPECT_TRUE(command_line::get_arg(vm, command_line::arg_version));
}

TEST(CommandLine, YesAndNo) {
  struct Case {
    const char* text;
    bool yes;
    bool no;
  };
  // Only y, yes, n and no count, in any mix of case and without blanks around them. Other texts,
  // the empty one included, are neither yes nor no, so a caller cannot take a false from one
  // function as a true from the other.
  const Case cases[] = {
      {"y", true, false},     {"Y", true, false},  {"yes", true, false}, {"YeS", true, false}, {"n", false, true},
      {"N", false, true},     {"no", false, true}, {"nO", false, true},  {"ye", false, false}, {" yes", false, false},
      {"yes ", false, false}, {"", false, false},  {"yy", false, false}, {"nn", false, false},
  };
  for (const auto& c : cases) {
    // The quotes in the failure message make the blanks in " yes" and "yes " visible.
    EXPECT_EQ(command_line::is_yes(c.text), c.yes) << '"' << c.text << '"';
    EXPECT_EQ(command_line::is_no(c.text), c.no) << '"' << c.text << '"';
  }
}
