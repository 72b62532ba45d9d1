#pragma once
// Competing chains on the test network with difficulty 1: equal length means
// equal cumulative difficulty, one block more outweighs. The reorganisation
// command is a small script that writes its arguments to a file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/notify.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/block_path_fixture.h"
#include "helpers/wait.h"

namespace zeld_test {

class alt_chain_fixture : public block_path_fixture {
 protected:
  void SetUp() override {
    block_path_fixture::SetUp();
    el::Loggers::setCategories("*:INFO", true);
    capture->take();
  }

  // A block on `parent` at `height`, with no precomputed hash: the
  // alternative path always hashes.
  cryptonote::block child_of(const cryptonote::block& parent, std::uint64_t height, std::uint64_t salt = 0) {
    cryptonote::block b;
    b.major_version = 16;
    b.minor_version = 16;
    b.timestamp = 1700000000 + 120 * height + salt;
    b.prev_id = cryptonote::get_block_hash(parent);
    b.miner_tx = coinbase(height, reward_at(1));
    return b;
  }

  cryptonote::block main_block() {
    const cryptonote::block b = next_block();
    cryptonote::block_verification_context bvc{};
    EXPECT_TRUE(add(b, bvc)) << flags(bvc);
    return b;
  }

  // Writes a block on the tip straight into the store, with chain values the
  // block path would not give it.
  cryptonote::block write_main(cryptonote::difficulty_type cumulative_difficulty, std::uint64_t coins,
                               const std::vector<cryptonote::transaction>& txs = {}) {
    const std::uint64_t height = store->height();
    cryptonote::block b;
    b.major_version = 16;
    b.minor_version = 16;
    b.timestamp = 1700000000 + 120 * height;
    b.prev_id = store->top_block_hash();
    b.miner_tx = coinbase(height, 1);
    std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>> with_blobs;
    for (const cryptonote::transaction& tx : txs) {
      b.tx_hashes.push_back(cryptonote::get_transaction_hash(tx));
      with_blobs.emplace_back(tx, cryptonote::tx_to_blob(tx));
    }
    in_wtxn([&] {
      store->add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, cumulative_difficulty, coins, with_blobs);
    });
    return b;
  }

  bool in_alt(const cryptonote::block& b) {
    return store->get_alt_block(cryptonote::get_block_hash(b), nullptr, nullptr);
  }

  // Installs the reorganisation command; its arguments land in `reorg_args_file`.
  void use_reorg_script() {
    reorg_args_file = dir.file("reorg-args");
    const std::string script = dir.file("reorg.sh");
    {
      std::ofstream s(script);
      s << "#!/bin/sh\necho \"$@\" > " << reorg_args_file << ".tmp && mv " << reorg_args_file << ".tmp "
        << reorg_args_file << "\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    chain->set_reorg_notify(std::make_shared<tools::Notify>((script + " %s %h %n %d").c_str()));
  }

  // The command runs on its own; waits up to five seconds for `expected`
  // and returns the last line seen.
  std::string reorg_args(const std::string& expected) {
    std::string args;
    zeld_test::wait_until(
        [&] {
          std::ifstream in(reorg_args_file);
          args.clear();
          std::getline(in, args);
          return args == expected;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
    return args;
  }

  std::string reorg_args_file;
};

}  // namespace zeld_test
