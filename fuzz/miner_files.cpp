// The miner's extra-messages file and its configuration ("miner_conf.json"
// beside it), read at start-up: any bytes load or are refused without a crash.
// The input is the messages file, a zero byte, then the configuration.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/program_options.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "cryptonote_basic/miner.h"
#include "quiet_logs.h"

namespace {

struct no_chain : cryptonote::i_miner_handler {
  bool handle_block_found(cryptonote::block&, cryptonote::block_verification_context&) override { return false; }
  bool get_block_template(cryptonote::block&, const cryptonote::account_public_address&, cryptonote::difficulty_type&,
                          std::uint64_t&, std::uint64_t&, const cryptonote::blobdata&, std::uint64_t&,
                          crypto::hash&) override {
    return false;
  }
};

constexpr char folder_prefix[] = "fuzz_miner_files.";
constexpr std::chrono::hours unowned_age{1};

// Whether a folder of ours, named after its prefix by `rest`, is left over.
// "<pid>.XXXXXX" names the run that made it: stale once that process is
// gone, so that parallel runs keep theirs. An older name without a pid is
// stale once nothing in it changed for an hour (a live run rewrites its
// messages file on every input).
bool stale(const std::filesystem::path& dir, const std::string& rest) {
  const std::size_t dot = rest.find('.');
  if (dot != 0 && dot != std::string::npos && rest.find_first_not_of("0123456789") == dot) {
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  }
  std::error_code ec;
  auto newest = std::filesystem::last_write_time(dir, ec);
  if (ec) return false;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    newest = std::max(newest, std::filesystem::last_write_time(it->path(), ec));
  return !ec && std::filesystem::file_time_type::clock::now() - newest > unowned_age;
}

// Removes the folders that stopped or crashed runs left in /tmp.
void sweep_stale_folders() {
  std::vector<std::filesystem::path> doomed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (name.rfind(folder_prefix, 0) != 0 || !it->is_directory(kind) || it->is_symlink(kind)) continue;
    if (stale(it->path(), name.substr(sizeof folder_prefix - 1))) doomed.push_back(it->path());
  }
  for (const auto& dir : doomed) std::filesystem::remove_all(dir, ec);
}

// One scratch folder for the run, named after its process and removed with
// what the miner left in it when the run ends.
struct scratch_folder {
  std::string path;
  scratch_folder() {
    sweep_stale_folders();
    std::string name = "/tmp/" + std::string(folder_prefix) + std::to_string(::getpid()) + ".XXXXXX";
    if (!::mkdtemp(&name[0])) std::abort();
    path = name;
  }
  ~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& folder() {
  static const scratch_folder dir;
  return dir.path;
}

void write(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* split = static_cast<const char*>(std::memchr(bytes, 0, size));
  const std::size_t messages = split ? static_cast<std::size_t>(split - bytes) : size;
  const std::string messages_path = folder() + "/messages.txt";
  write(messages_path, bytes, messages);
  if (split)
    write(folder() + "/miner_conf.json", split + 1, size - messages - 1);
  else
    ::unlink((folder() + "/miner_conf.json").c_str());

  namespace po = boost::program_options;
  po::options_description desc;
  cryptonote::miner::init_options(desc);
  const char* argv[] = {"fuzz", "--extra-messages-file", messages_path.c_str()};
  po::variables_map vm;
  po::store(po::parse_command_line(3, argv, desc), vm);
  po::notify(vm);
  no_chain chain;
  cryptonote::miner miner(&chain, cryptonote::block_hash_function{});
  miner.init(vm, cryptonote::MAINNET);
  return 0;
}
