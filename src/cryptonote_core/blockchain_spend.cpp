// Spend conditions: unlock times, an output's key and spendability, and the
// key-image tests over a whole transaction.

#include <ctime>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Below it an unlock time is a block height, from it a Unix time.
constexpr std::uint64_t MAX_BLOCK_NUMBER = 500000000;
constexpr std::uint64_t LOCKED_TX_ALLOWED_DELTA_SECONDS = 60;
// From this version unlock times are read on the chain's adjusted time.
constexpr std::uint8_t ADJUSTED_TIME_VERSION = 13;

}  // namespace

bool Blockchain::is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint8_t hf_version) const {
  MTRACE("Blockchain::is_tx_spendtime_unlocked");
  if (unlock_time < MAX_BLOCK_NUMBER) return m_db->height() >= unlock_time;
  const std::uint64_t now = hf_version < ADJUSTED_TIME_VERSION ? static_cast<std::uint64_t>(std::time(nullptr))
                                                               : get_adjusted_time(m_db->height());
  return now + LOCKED_TX_ALLOWED_DELTA_SECONDS >= unlock_time;
}

void Blockchain::get_output_key_mask_unlocked(const std::uint64_t& amount, const std::uint64_t& index,
                                              crypto::public_key& key, rct::key& mask, bool& unlocked) const {
  const output_data_t o = m_db->get_output_key(amount, index, true);
  key = o.pubkey;
  mask = o.commitment;
  // The creating transaction's unlock time decides, not the record's copy.
  unlocked =
      is_tx_spendtime_unlocked(m_db->get_output_tx_unlock_time(amount, index), m_hardfork->get_current_version());
}

bool Blockchain::check_for_double_spend(const transaction& tx, key_images_container& keys) const {
  tools::lock_guard lock(m_chain_lock);
  MTRACE("Blockchain::check_for_double_spend");
  for (const txin_variant& in : tx.vin) {
    if (in.type() == typeid(txin_gen)) continue;
    bool spent = true;
    if (in.type() == typeid(txin_to_key)) {
      const crypto::key_image& ki = boost::get<txin_to_key>(in).k_image;
      spent = !keys.insert(ki).second || m_db->has_key_image(ki);
    }
    if (spent) {
      MERROR("Double spend detected!");
      return false;
    }
  }
  return true;
}

bool Blockchain::have_tx_keyimges_as_spent(const transaction& tx) const {
  MTRACE("Blockchain::have_tx_keyimges_as_spent");
  for (const txin_variant& in : tx.vin) {
    if (in.type() != typeid(txin_to_key)) {
      MERROR("wrong variant type: " << input_type_name(in) << ", expected "
                                    << input_type_name(txin_variant(txin_to_key())));
      return true;
    }
    if (have_tx_keyimg_as_spent(boost::get<txin_to_key>(in).k_image)) return true;
  }
  return false;
}

}  // namespace cryptonote
