// The core between the pool and the relay layer: batches by relay method, in
// a fixed order, and the record of what the relay layer sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_core/core_fixture.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using cryptonote::relay_method;
using tesso::net_utils::zone;

// Writes pool rows directly into the store, then tests both directions between the pool and the
// relay layer. Going out, relay_txpool_transactions hands due rows to a recording protocol
// handler; coming back, on_transactions_relayed updates the stored relay method and may raise pool
// events. row returns the id of what it stored and keeps the blob under that id, so tests can
// compare contents, and method_of reads the stored method back. The last test asks for the pool
// transactions that a caller lacks.
class core_relay_test : public core_fixture {
 protected:
  // construction_us counts microseconds from 1601, while pool rows hold Unix seconds. The epoch
  // offset is taken off first and the division drops the fraction: 1,700,000,000,500,000
  // microseconds after the Unix epoch become 1,700,000,000.
  static constexpr std::int64_t now_s =
      static_cast<std::int64_t>((construction_us - platform::unix_epoch_in_us_since_1601) / 1000000);

  void SetUp() override {
    // The base has to run first, since it creates the node used by the next lines.
    core_fixture::SetUp();
    node->set_cryptonote_protocol(&protocol);
    blockchain_test_access::txpool_notifier(node->get_blockchain()) = [this](std::vector<cryptonote::txpool_event> e) {
      events.insert(events.end(), e.begin(), e.end());
    };
  }

  cryptonote::Blockchain& bc() { return node->get_blockchain(); }

  // A stored pool row received 2,000 s ago and last relayed `relayed_ago` s
  // back; by default at its receipt, so it is due again.
  crypto::hash row(relay_method relay, std::int64_t relayed_ago = 2000) {
    cryptonote::transaction tx;
    tx.version = 2;
    tx.extra.assign(33, 1);
    // The random bytes, together with the random key image below, give each row its own hash and
    // keep the rows from competing for the same spend.
    for (std::size_t i = 1; i < 33; ++i) tx.extra[i] = static_cast<std::uint8_t>(m.number(256));
    cryptonote::txin_to_key in;
    in.key_offsets = {1, 2};
    in.k_image = m.bytes<crypto::key_image>();
    tx.vin.push_back(in);
    const cryptonote::blobdata blob = cryptonote::tx_to_blob(tx);
    const crypto::hash id = cryptonote::get_transaction_hash(tx);
    cryptonote::txpool_tx_meta_t meta{};
    meta.weight = blob.size();
    meta.fee = 1000;
    meta.receive_time = static_cast<std::uint64_t>(now_s - 2000);
    meta.last_relayed_time = static_cast<std::uint64_t>(now_s - relayed_ago);
    meta.set_relay_method(relay);
    const cryptonote::Blockchain::guard lock(bc());
    // The chain lock is taken before the batch and, being declared first, is released after it.
    // The row is kept only because the batch is committed below.
    cryptonote::LockedTXN batch(bc().get_db());
    bc().add_txpool_tx(id, blob, meta);
    EXPECT_TRUE(batch.commit());
    blobs[id] = blob;
    return id;
  }

  relay_method method_of(const crypto::hash& id) {
    cryptonote::txpool_tx_meta_t meta;
    // The metadata is read under the same chain lock that row holds while writing it.
    const cryptonote::Blockchain::guard chain_guard(bc());
    EXPECT_TRUE(bc().get_txpool_tx_meta(id, meta));
    return meta.get_relay_method();
  }

  static bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  recording_protocol protocol;
  std::vector<cryptonote::txpool_event> events;
  std::map<crypto::hash, cryptonote::blobdata> blobs;
};

TEST_F(core_relay_test, batches_go_out_public_then_private_then_stem) {
  EXPECT_TRUE(node->relay_txpool_transactions());
  EXPECT_TRUE(protocol.txs.empty());

  const crypto::hash local = row(relay_method::local);
  const crypto::hash forwarded = row(relay_method::forwarded);
  const crypto::hash fluff = row(relay_method::fluff);
  // A row marked none must not appear in any batch. Its id is not kept, because the exact count of
  // three batches already rules it out.
  row(relay_method::none);
  // The pool pauses between relay checks, and the call on the empty pool has already begun such a
  // pause. Setting the next check to 0 lets the new rows go out at once.
  cryptonote::tx_memory_pool_test_access::set_next_relay_check(node->get_tx_pool(), 0);

  EXPECT_TRUE(node->relay_txpool_transactions());
  ASSERT_EQ(3u, protocol.txs.size());
  EXPECT_EQ(std::vector<std::string>{blobs[fluff]}, protocol.txs[0].blobs);
  EXPECT_EQ(zone::public_, protocol.txs[0].zone);
  EXPECT_EQ(relay_method::fluff, protocol.txs[0].tx_relay);
  EXPECT_EQ(std::vector<std::string>{blobs[local]}, protocol.txs[1].blobs);
  // A local transaction names no network zone, which leaves the choice to the relay layer; the
  // other two batches name the public one.
  EXPECT_EQ(zone::invalid, protocol.txs[1].zone);
  EXPECT_EQ(relay_method::local, protocol.txs[1].tx_relay);
  EXPECT_EQ(std::vector<std::string>{blobs[forwarded]}, protocol.txs[2].blobs);
  EXPECT_EQ(zone::public_, protocol.txs[2].zone);
  // The method sent can differ from the one stored: a forwarded row goes out as stem.
  EXPECT_EQ(relay_method::stem, protocol.txs[2].tx_relay);

  // Within the pause nothing is handed out again.
  protocol.txs.clear();
  EXPECT_TRUE(node->relay_txpool_transactions());
  EXPECT_TRUE(protocol.txs.empty());
}

TEST_F(core_relay_test, relayed_transactions_are_recorded_and_announced_for_broadcast_methods) {
  const crypto::hash local = row(relay_method::local);
  const std::vector<cryptonote::blobdata> sent_local = {blobs[local]};
  node->on_transactions_relayed(tesso::to_span(sent_local), relay_method::stem);
  EXPECT_EQ(relay_method::stem, method_of(local));
  // Neither the stem report above nor this local one is a broadcast, so the event list must still
  // be empty afterwards.
  node->on_transactions_relayed(tesso::to_span(sent_local), relay_method::local);
  EXPECT_TRUE(events.empty());

  // The same transaction now moves on from stem to fluff, and this report alone raises an event.
  node->on_transactions_relayed(tesso::to_span(sent_local), relay_method::fluff);
  EXPECT_EQ(relay_method::fluff, method_of(local));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(local, events[0].id);
  EXPECT_TRUE(events[0].broadcast);
  EXPECT_EQ(blobs[local].size(), events[0].blob_size);

  // One bad blob drops the whole batch.
  const crypto::hash stem = row(relay_method::stem);
  // The good blob comes first on purpose of order: if each were recorded as soon as it was parsed,
  // this row would already be fluff when the second one failed.
  const std::vector<cryptonote::blobdata> mixed = {blobs[stem], "not a transaction"};
  node->on_transactions_relayed(tesso::to_span(mixed), relay_method::fluff);
  EXPECT_EQ(relay_method::stem, method_of(stem));
  // Events are not cleared in between, so the count of 1 is still the earlier broadcast.
  EXPECT_EQ(1u, events.size());
  EXPECT_TRUE(has_line(logged(el::Level::Error, "cn"), "Failed to parse relayed transaction"));
}

TEST_F(core_relay_test, the_complement_is_appended_after_what_the_caller_holds) {
  const crypto::hash fluff = row(relay_method::fluff);
  const crypto::hash other = row(relay_method::fluff);
  row(relay_method::local);
  std::vector<cryptonote::blobdata> out = {"kept"};
  EXPECT_TRUE(node->get_txpool_complement({other}, out));
  // The row named by the caller is left out, and so is the local one, which has not been
  // broadcast. Only one blob is added, after the entry that was already there.
  EXPECT_EQ((std::vector<cryptonote::blobdata>{"kept", blobs[fluff]}), out);
}

}  // namespace
}  // namespace zeld_test
