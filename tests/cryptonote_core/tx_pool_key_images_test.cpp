// Key images, stake claims and the double-spend marks of pool rows.

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using tx_pool_key_images = tx_pool_fixture;

// Copies the ids registered under one key image into an ordered set, so a test can compare them
// with a literal set. An image without an entry and an image whose entry holds no ids both come
// back empty, so a test that must tell these apart has to look at the index itself.
std::set<crypto::hash> spenders_of(tx_memory_pool& pool, const crypto::key_image& image) {
  const auto it = access::spenders(pool).find(image);
  if (it == access::spenders(pool).end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Two transactions spend the same image. The first holds it as a fluff row, and the rival is then
// registered directly, without being admitted, so only the index rule is exercised.
TEST_F(tx_pool_key_images, a_spent_key_image_is_refused_unless_the_spender_came_in_a_block) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  const transaction first = spender();
  const crypto::hash first_id = admit(first, 1000, 5000, relay_method::fluff);
  const transaction rival = spender({image_of(first)});
  const crypto::hash rival_id = get_transaction_hash(rival);
  // Read after the admission, so the differences below count only the direct registrations.
  const std::uint64_t before = tp().cookie();

  // Each pass expects exactly one error, which works because reading the log also drains it. A
  // refused attempt must leave nothing behind, or the set size in the next message would no longer
  // be 1.
  for (relay_method relay : {relay_method::none, relay_method::local, relay_method::stem, relay_method::fluff}) {
    EXPECT_FALSE(tp().insert_key_images(rival, rival_id, relay));
    const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
    ASSERT_EQ(errors.size(), 1u);
    // The message carries the relay method as its number and the size of the set that was already
    // there, which is 1 because only the first transaction spends the image.
    EXPECT_EQ(errors[0], "internal error: tx_relay=" + std::to_string(static_cast<int>(relay)) +
                             ", kei_image_set.size()=1\ntxin.k_image=<" +
                             tesso::to_hex::string(tesso::as_byte_span(image_of(first))) + ">\ntx_id=<" +
                             tesso::to_hex::string(tesso::as_byte_span(rival_id)) + ">");
  }
  EXPECT_EQ(tp().cookie(), before);
  // The same call passes with the block method although the image is taken. Both ids then share
  // one entry, and the cookie moves by one for this registration and by nothing for the four
  // refusals.
  EXPECT_TRUE(tp().insert_key_images(rival, rival_id, relay_method::block));
  EXPECT_EQ(spenders_of(tp(), image_of(first)), (std::set<crypto::hash>{first_id, rival_id}));
  EXPECT_EQ(tp().cookie(), before + 1);
}

// Here the id meets itself instead of a rival. A block registration may join another spender's
// entry, as the test above shows, but it still fails when its own id is already in the set.
TEST_F(tx_pool_key_images, registering_again_passes_only_for_a_private_row) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  const struct {
    relay_method relay;
    bool again;
  } rows[] = {{relay_method::local, true}, {relay_method::forwarded, true}, {relay_method::stem, true},
              {relay_method::none, false}, {relay_method::fluff, false},    {relay_method::block, false}};
  for (const auto& r : rows) {
    // A new transaction with two inputs for each case keeps the cases independent and lets the
    // checks below cover a later image as well as the first.
    const transaction tx = spender({}, 2);
    const crypto::hash id = admit(tx, 1000, 5000, r.relay);
    EXPECT_EQ(tp().insert_key_images(tx, id, r.relay), r.again) << static_cast<int>(r.relay);
    const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
    // Both sides are booleans: a refusal must log exactly this one line, and an accepted repeat
    // must not produce that list.
    EXPECT_EQ(errors == std::vector<std::string>{"internal error: try to insert duplicate iterator in key_image set"},
              !r.again);
    // Either way the entries of the first registration stay.
    EXPECT_EQ(spenders_of(tp(), image_of(tx, 0)), std::set<crypto::hash>{id});
    EXPECT_EQ(spenders_of(tp(), image_of(tx, 1)), std::set<crypto::hash>{id});
  }
}

// Inputs are registered in order, so a refusal at the third input comes after the first two have
// already been entered. These must be taken out again, otherwise a transaction that never got in
// would block the images it named.
TEST_F(tx_pool_key_images, a_refused_registration_withdraws_what_it_made_for_earlier_inputs) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  const transaction held = spender();
  const crypto::hash held_id = admit(held, 1000, 5000, relay_method::fluff);
  // Two fresh key images, then one another transaction spends.
  const transaction late = spender({m.bytes<crypto::key_image>(), m.bytes<crypto::key_image>(), image_of(held)});
  const crypto::hash late_id = get_transaction_hash(late);
  EXPECT_FALSE(tp().insert_key_images(late, late_id, relay_method::fluff));
  EXPECT_TRUE(spenders_of(tp(), image_of(late, 0)).empty());
  EXPECT_TRUE(spenders_of(tp(), image_of(late, 1)).empty());
  EXPECT_EQ(spenders_of(tp(), image_of(held)), std::set<crypto::hash>{held_id});
  // The helper cannot tell an erased entry from an empty one, so the size of the index is checked
  // too. One entry left means the two withdrawn images were erased and only the held one remains.
  EXPECT_EQ(access::spenders(tp()).size(), 1u);

  // An honest transaction spending one of the withdrawn images is no double spend.
  const transaction honest = spender({image_of(late, 0)});
  EXPECT_FALSE(tp().have_tx_keyimges_as_spent(honest, get_transaction_hash(honest)));

  // A wrong input type after a good one withdraws the good one too.
  transaction mixed = spender({m.bytes<crypto::key_image>()});
  // The input goes to the end so that the key image before it is registered first and there is
  // something to withdraw.
  mixed.vin.push_back(txin_gen{5});
  EXPECT_FALSE(tp().insert_key_images(mixed, get_transaction_hash(mixed), relay_method::fluff));
  EXPECT_TRUE(spenders_of(tp(), image_of(mixed, 0)).empty());
  const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
  ASSERT_FALSE(errors.empty());
  // Only the last error is compared, because the refusal of the earlier transaction is still in
  // the captured log. The type names are in the mangled form of the Itanium C++ ABI, so the text
  // depends on a compiler that follows it.
  EXPECT_EQ(errors.back(), "wrong variant type: N10cryptonote8txin_genE, expected N10cryptonote11txin_to_keyE");
}

// Claims live in an index of their own that maps one outpoint to one claimant. Unlike key images,
// an outpoint cannot be shared, not even with a transaction from a block.
TEST_F(tx_pool_key_images, stake_claims_register_all_or_nothing) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  const crypto::hash stake_a = m.bytes<crypto::hash>(), stake_b = m.bytes<crypto::hash>();
  const transaction claim = claimer({{stake_a, 0}, {stake_a, 1}});
  const crypto::hash claim_id = admit(claim, 1000, 5000, relay_method::fluff);
  auto& claims = access::claims(tp());
  ASSERT_EQ(claims.size(), 2u);
  // Keys are the id bytes, then the index big-endian.
  tx_memory_pool::stake_outpoint expected{};
  std::memcpy(expected.data(), stake_a.data, 32);
  // The id fills bytes 0 to 31 and the index bytes 32 to 39, so index 1 sets only the last byte
  // and the rest stay zero from the initialiser.
  expected[39] = 1;
  EXPECT_EQ(claims.at(expected), claim_id);

  const std::uint64_t before = tp().cookie();
  // One transaction naming the same outpoint twice conflicts with itself, and the entry made for
  // its first input must go as well.
  const transaction twice = claimer({{stake_b, 7}, {stake_b, 7}});
  EXPECT_FALSE(tp().insert_key_images(twice, get_transaction_hash(twice), relay_method::fluff));
  // The first outpoint is free and the second belongs to the admitted claim, so a partial
  // registration would show up as a third entry below.
  const transaction foreign = claimer({{stake_b, 3}, {stake_a, 1}});
  EXPECT_FALSE(tp().insert_key_images(foreign, get_transaction_hash(foreign), relay_method::block));
  EXPECT_EQ(claims.size(), 2u);
  EXPECT_EQ(tp().cookie(), before);

  // Repeating a registration by the same claimant passes even for a fluff row, where a key image
  // would be refused as a duplicate. The index keeps its two entries, yet the cookie still moves.
  EXPECT_TRUE(tp().insert_key_images(claim, claim_id, relay_method::fluff));
  EXPECT_EQ(claims.size(), 2u);
  // A claimed outpoint counts as spent for another transaction but not for its own claimant,
  // although the claimant's row is public.
  EXPECT_TRUE(tp().have_tx_keyimges_as_spent(foreign, get_transaction_hash(foreign)));
  EXPECT_FALSE(tp().have_tx_keyimges_as_spent(claim, claim_id));

  // Withdrawing leaves another claimant's outpoint alone.
  EXPECT_TRUE(tp().remove_transaction_keyimages(foreign, claim_id));
  ASSERT_EQ(claims.size(), 1u);
  // A zero last byte identifies the survivor as index 0 of stake_a.
  EXPECT_EQ(claims.begin()->first[39], 0);
  // Two steps: one for the repeated registration and one for the withdrawal. The refusals and the
  // queries between them add nothing.
  EXPECT_EQ(tp().cookie(), before + 2);
}

// The index entry is the same before and after the relay method changes, so the different answers
// come from the stored row and not from the key image index.
TEST_F(tx_pool_key_images, own_entry_is_a_conflict_only_once_the_row_is_public) {
  const transaction tx = spender();
  const crypto::hash id = admit(tx, 1000, 5000, relay_method::stem);
  EXPECT_FALSE(tp().have_tx_keyimg_as_spent(image_of(tx), id));
  EXPECT_FALSE(tp().have_tx_keyimges_as_spent(tx, id));
  // Any other id is in conflict with the entry even while the spender is still private.
  EXPECT_TRUE(tp().have_tx_keyimg_as_spent(image_of(tx), m.bytes<crypto::hash>()));
  EXPECT_FALSE(tp().have_tx_keyimg_as_spent(m.bytes<crypto::key_image>(), id));
  set_relay(id, relay_method::fluff);
  EXPECT_TRUE(tp().have_tx_keyimg_as_spent(image_of(tx), id));
  EXPECT_TRUE(tp().have_tx_keyimges_as_spent(tx, id));

  transaction odd = spender();
  // The key image of this transaction is new, but an input of a type that cannot be checked makes
  // the whole transaction count as spent.
  odd.vin.insert(odd.vin.begin(), txin_gen{1});
  EXPECT_TRUE(tp().have_tx_keyimges_as_spent(odd, get_transaction_hash(odd)));
}

// Withdrawal walks the inputs in order and does not roll back. With the middle image missing, the
// first is already gone, the third is never reached, and the cookie stays put although the index
// has changed.
TEST_F(tx_pool_key_images, withdrawing_stops_at_a_missing_image_and_keeps_what_follows) {
  const transaction tx = spender({}, 3);
  const crypto::hash id = admit(tx, 1000, 5000, relay_method::fluff);
  // Erased behind the pool's back, to create a state in which the index and the row disagree.
  access::spenders(tp()).erase(image_of(tx, 1));
  const std::uint64_t before = tp().cookie();
  EXPECT_FALSE(tp().remove_transaction_keyimages(tx, id));
  const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "failed to find transaction input in key images. img=<" +
                           tesso::to_hex::string(tesso::as_byte_span(image_of(tx, 1))) + ">\ntransaction id = <" +
                           tesso::to_hex::string(tesso::as_byte_span(id)) + ">");
  EXPECT_TRUE(spenders_of(tp(), image_of(tx, 0)).empty());
  EXPECT_EQ(spenders_of(tp(), image_of(tx, 2)), std::set<crypto::hash>{id});
  EXPECT_EQ(tp().cookie(), before);

  // A set without the id and an empty set are refused with their own lines.
  access::spenders(tp())[image_of(tx, 0)];
  EXPECT_FALSE(tp().remove_transaction_keyimages(tx, id));
  access::spenders(tp())[image_of(tx, 0)].insert(m.bytes<crypto::hash>());
  EXPECT_FALSE(tp().remove_transaction_keyimages(tx, id));
  const std::vector<std::string> more = logged(el::Level::Error, "txpool");
  ASSERT_EQ(more.size(), 2u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the image and id at the end of the line unchecked.
  EXPECT_EQ(more[0].rfind("empty key_image set, img=<", 0), 0u);
  EXPECT_EQ(more[1].rfind("transaction id not found in key_image set, img=<", 0), 0u);
}

// A mark is stored in the row of each transaction that already spends one of the given images. The
// transaction passed in is not itself a row of the pool here.
TEST_F(tx_pool_key_images, double_spend_marks_each_conflicting_row_once) {
  const transaction a = spender(), b = spender();
  const crypto::hash a_id = admit(a, 1000, 5000, relay_method::fluff);
  const crypto::hash b_id = admit(b, 1000, 5000, relay_method::fluff);
  // A block transaction shares a's key image: both rows are marked.
  const transaction c = spender({image_of(a)});
  const crypto::hash c_id = admit(c, 1000, 5000, relay_method::block, pinned_start, true);
  // Reads the mark from the stored row on every call, so a change that was never written to the
  // store would not be seen.
  const auto seen = [&](const crypto::hash& id) {
    txpool_tx_meta_t meta;
    const cryptonote::Blockchain::guard chain_guard(*chain);
    EXPECT_TRUE(chain->get_txpool_tx_meta(id, meta));
    return meta.double_spend_seen != 0;
  };

  // A wrong input after a conflicting one ends the operation; nothing is stored or counted.
  transaction broken = spender({image_of(a)});
  broken.vin.push_back(txin_gen{1});
  std::uint64_t before = tp().cookie();
  tp().mark_double_spend(broken);
  EXPECT_FALSE(seen(a_id));
  EXPECT_FALSE(seen(c_id));
  EXPECT_EQ(tp().cookie(), before);

  // The marking lines are counted at debug level, so that level is opened first and everything
  // captured earlier is thrown away.
  el::Loggers::setCategories("*:WARNING,txpool:DEBUG", true);
  capture->take();
  const transaction rival = spender({image_of(a), image_of(b)});
  tp().mark_double_spend(rival);
  EXPECT_TRUE(seen(a_id));
  EXPECT_TRUE(seen(b_id));
  EXPECT_TRUE(seen(c_id));
  // Three rows change, but the cookie moves once for the whole operation.
  EXPECT_EQ(tp().cookie(), before + 1);
  int marks = 0;
  for (const std::string& l : logged(el::Level::Debug, "txpool")) marks += l.rfind("Marking <", 0) == 0;
  // Image a leads to rows a and c and image b leads to row b, which makes three lines.
  EXPECT_EQ(marks, 3);

  // All three rows already carry the mark, so the second run writes nothing, logs nothing and
  // leaves the cookie alone.
  tp().mark_double_spend(rival);
  EXPECT_EQ(tp().cookie(), before + 1);
  EXPECT_TRUE(logged(el::Level::Debug, "txpool").empty());
}

// These two functions work on a set owned by the caller and need no pool object. One asks whether
// any image is already in the set, and the other adds the images of a transaction to it.
TEST_F(tx_pool_key_images, template_key_image_sets) {
  std::unordered_set<crypto::key_image> taken;
  const transaction a = spender({}, 2);
  EXPECT_FALSE(tx_memory_pool::have_key_images(taken, a));
  EXPECT_TRUE(tx_memory_pool::append_key_images(taken, a));
  EXPECT_EQ(taken.size(), 2u);
  // One shared image is enough, even when it is the second input and the first is new.
  EXPECT_TRUE(tx_memory_pool::have_key_images(taken, spender({m.bytes<crypto::key_image>(), image_of(a, 1)})));
  const transaction twice = spender({image_of(a, 0)});
  // A caller is expected to ask first: appending an image that is already there fails and logs an
  // internal error.
  EXPECT_FALSE(tx_memory_pool::append_key_images(taken, twice));
  const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("internal error: key images pool cache - inserted duplicate image in set: <", 0), 0u);

  // Claims and input-less transactions take no part.
  const transaction claim = claimer({{m.bytes<crypto::hash>(), 0}});
  // A claim carries no key image, so it never matches and adds nothing, and appending it still
  // succeeds. The set keeps its size of 2 to the end.
  EXPECT_FALSE(tx_memory_pool::have_key_images(taken, claim));
  EXPECT_TRUE(tx_memory_pool::append_key_images(taken, claim));
  transaction empty = spender();
  empty.vin.clear();
  EXPECT_FALSE(tx_memory_pool::have_key_images(taken, empty));
  EXPECT_TRUE(tx_memory_pool::append_key_images(taken, empty));
  EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace zeld_test
