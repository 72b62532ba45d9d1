// The miner's extra-messages file and its configuration ("miner_conf.json"
// beside it), read at start-up: any bytes load or are refused without a crash.
// The input is the messages file, a zero byte, then the configuration.
#include <stdlib.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

// One scratch folder for the run, removed with what the miner left in it
// when the run ends.
struct scratch_folder {
  std::string path;
  scratch_folder() {
    char name[] = "/tmp/fuzz_miner_files.XXXXXX";
    if (!::mkdtemp(name)) std::abort();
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
