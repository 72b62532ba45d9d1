#pragma once
// A payment ledger on a hand-set clock, with a template callback that builds a small block.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "logging/log_fixture.h"
#include "rpc/rpc_payment.h"

namespace paytest {

inline crypto::public_key key(unsigned char b) {
  crypto::public_key k;
  std::memset(&k, b, sizeof(k));
  return k;
}
inline crypto::hash filled_hash(unsigned char b) {
  crypto::hash h;
  std::memset(&h, b, sizeof(h));
  return h;
}

class PaymentTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,daemon.rpc.payment:DEBUG", true);
  }

  std::unique_ptr<cryptonote::rpc_payment> make_ledger(std::uint64_t difficulty, std::uint64_t credits) {
    auto p = std::make_unique<cryptonote::rpc_payment>(cryptonote::account_public_address{}, difficulty, credits);
    p->set_clock([this] { return now; });
    return p;
  }

  cryptonote::rpc_payment::template_callback callback() {
    return [this](const cryptonote::blobdata& extra_nonce, cryptonote::block& b, std::uint64_t& seed_height,
                  crypto::hash& seed_hash) {
      ++template_calls;
      if (fail_template) return false;
      b = cryptonote::block();
      b.major_version = major_version;
      b.minor_version = major_version;
      b.timestamp = 1700000000;  // five varint bytes: the nonce sits at 39..42
      b.prev_id = filled_hash(0x11);
      b.miner_tx.version = 1;
      b.miner_tx.vin.push_back(cryptonote::txin_gen{77});
      cryptonote::add_extra_nonce_to_tx_extra(b.miner_tx.extra, extra_nonce);
      seed_height = 64;
      seed_hash = filled_hash(0x5e);
      return true;
    };
  }

  struct job {
    bool ok = false;
    cryptonote::blobdata blob;
    std::uint64_t seed_height = 0;
    crypto::hash seed_hash{};
    std::uint64_t difficulty = 0, credits_per_hash = 0, credits = 0;
    std::uint32_t cookie = 0;
  };
  job get_job(cryptonote::rpc_payment& p, const crypto::public_key& client, const crypto::hash& top) {
    job j;
    j.ok = p.get_info(client, callback(), j.blob, j.seed_height, j.seed_hash, top, j.difficulty, j.credits_per_hash,
                      j.credits, j.cookie);
    return j;
  }

  struct result {
    bool ok = false;
    std::int64_t code = 0;
    std::string message;
    std::uint64_t credits = 0;
    crypto::hash hash{};
    cryptonote::block block;
    bool stale = false;
  };
  result submit(cryptonote::rpc_payment& p, const crypto::public_key& client, std::uint32_t nonce, std::uint32_t cookie,
                const crypto::hash& top = filled_hash(1)) {
    result r;
    r.ok = p.submit_nonce(client, nonce, top, r.code, r.message, r.credits, r.hash, r.block, cookie, r.stale);
    return r;
  }

  // Messages of the ledger's category since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "daemon.rpc.payment") out.push_back(r.message);
    return out;
  }

  const cryptonote::rpc_payment::client_info* find(const cryptonote::rpc_payment& p, const crypto::public_key& client,
                                                   cryptonote::rpc_payment::client_info& copy) {
    bool found = false;
    p.foreach ([&](const crypto::public_key& k, const cryptonote::rpc_payment::client_info& info) {
      if (k == client) {
        copy = info;
        found = true;
      }
      return true;
    });
    return found ? &copy : nullptr;
  }

  std::time_t now = 1800000000;
  std::uint8_t major_version = 1;
  bool fail_template = false;
  int template_calls = 0;
};

}  // namespace paytest
