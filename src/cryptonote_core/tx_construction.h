#pragma once
// Building and signing transactions from the outputs a sender spends and the
// payments it makes. Nothing in the node calls this; wallets and tests do.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "chain_types/rctTypes.h"
#include "chain_types/tx_destination_entry.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/account.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/output_ownership.h"

namespace cryptonote {

// One output being spent, with its ring.
struct tx_source_entry {
  using output_entry = std::pair<std::uint64_t, rct::ctkey>;  // global index, {key, commitment}

  std::vector<output_entry> outputs;  // ascending global index, the real one among them
  std::uint64_t real_output = 0;      // position of the spent output in `outputs`
  crypto::public_key source_tx_pub_key{};
  std::vector<crypto::public_key> source_tx_additional_pub_keys;
  std::uint64_t real_output_in_tx_index = 0;
  std::uint64_t amount = 0;
  bool rct = false;
  rct::key mask{};                     // secret blinding factor of the spent commitment
  std::array<rct::key, 4> aux_keys{};  // carried along; the first is secret

  tx_source_entry() = default;
  tx_source_entry(const tx_source_entry&) = default;
  tx_source_entry(tx_source_entry&&) = default;
  tx_source_entry& operator=(const tx_source_entry&) = default;
  tx_source_entry& operator=(tx_source_entry&&) = default;
  ~tx_source_entry();
};

// Distinct recipients by kind, the change address excluded. single_subaddress
// is the last subaddress counted and is left alone when there is none.
void classify_addresses(const std::vector<tx_destination_entry>& destinations,
                        const boost::optional<account_public_address>& change_addr, std::uint64_t& standard_count,
                        std::uint64_t& subaddress_count, account_public_address& single_subaddress);

// The view key of the only paid recipient, else the change address's, else
// null_pkey (also when there are two distinct paid recipients).
crypto::public_key get_destination_view_key_pub(const std::vector<tx_destination_entry>& destinations,
                                                const boost::optional<account_public_address>& change_addr);

// The sender's index of change_addr, or none when the address is not the sender's.
boost::optional<subaddress_index> sanity_check_change_address(const account_public_address& change_addr,
                                                              const subaddress_table& subaddresses,
                                                              const account_keys& sender_keys);

// On success `sources` are in input order and `destinations` in output order.
// False after an Error line on any refusal; the transaction is then unusable.
bool construct_tx_with_tx_key(const account_keys& sender_keys, const subaddress_table& subaddresses,
                              std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                              const boost::optional<account_public_address>& change_addr,
                              const std::vector<std::uint8_t>& extra, transaction& tx, const crypto::secret_key& tx_key,
                              const std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct,
                              const rct::RCTConfig& rct_config, bool shuffle_outputs, bool use_view_tags);

// As above with one term in days per destination (0: an ordinary output).
bool construct_staking_tx_with_tx_key(
    const account_keys& sender_keys, const subaddress_table& subaddresses, std::vector<tx_source_entry>& sources,
    std::vector<tx_destination_entry>& destinations, const boost::optional<account_public_address>& change_addr,
    const std::vector<std::uint8_t>& extra, transaction& tx, const crypto::secret_key& tx_key,
    const std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct, const rct::RCTConfig& rct_config,
    bool shuffle_outputs, bool use_view_tags, const std::vector<std::uint16_t>& stake_terms);

// Draws tx_key (and additional keys when the recipients need them) on the
// device, then builds with shuffled outputs.
bool construct_tx_and_get_tx_key(const account_keys& sender_keys, const subaddress_table& subaddresses,
                                 std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                                 const boost::optional<account_public_address>& change_addr,
                                 const std::vector<std::uint8_t>& extra, transaction& tx, crypto::secret_key& tx_key,
                                 std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct,
                                 const rct::RCTConfig& rct_config, bool use_view_tags);

// A version-1 transaction with classic ring signatures; destinations are copied.
bool construct_tx(const account_keys& sender_keys, std::vector<tx_source_entry>& sources,
                  const std::vector<tx_destination_entry>& destinations,
                  const boost::optional<account_public_address>& change_addr, const std::vector<std::uint8_t>& extra,
                  transaction& tx);

}  // namespace cryptonote
