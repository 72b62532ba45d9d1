/*
 * Declares the device that does the key arithmetic in the host process, and the function that
 * files it in a registry. A transaction is built on it step by step: open_tx makes the transaction
 * key, generate_output_ephemeral_keys handles one output per call, the prepare, hash and sign
 * steps give the ring signatures, and close_tx ends the run. Keys, nonces and challenges travel
 * through the arguments and not through the object, so the caller carries the results of one step
 * into the next. Refused input shows up as a false result or as an exception thrown by fail.
 */
#pragma once
// The software key device: computes every key operation in process. It holds
// no state besides name and mode, so one instance serves all threads.

#include <map>
#include <memory>

#include "device/device.hpp"

namespace hw {
namespace core {

// Logs the text as an error and throws it: a key operation that cannot go on.
[[noreturn]] void fail(const std::string& text);

// Overrides each pure virtual of device, which is what lets register_all create one; a pure
// virtual added to the interface needs an override here too. The PIN, passphrase, callback and
// cold-signing hooks are left at their do-nothing or fixed base versions.
class device_default : public hw::device {
 public:
  device_default();
  ~device_default() override;

  // False does not mean that the device is broken or absent. Code that tests a device in a
  // condition takes its other branch for this one, so presence has to be checked on the pointer.
  explicit operator bool() const override { return false; }

  bool set_name(const std::string& name) override;
  std::string get_name() const override;

  bool init() override;
  bool release() override;
  bool connect() override;
  bool disconnect() override;

  // get_mode is not overridden and reads the mode field of the base class, so a new mode is
  // visible to callers once it is stored there.
  bool set_mode(device_mode mode) override;

  // device_protocol is not overridden, so this type goes together with PROTOCOL_PLAIN.
  device_type get_type() const override { return device_type::TYPE_SOFTWARE; }

  void lock() override;
  void unlock() override;
  bool try_lock() override;

  bool get_public_address(cryptonote::account_public_address& pubkey) override;
  bool get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey) override;
  bool generate_chacha_key(const cryptonote::account_keys& keys, crypto::chacha_key& key,
                           std::uint64_t kdf_rounds) override;

  bool derive_subaddress_public_key(const crypto::public_key& pub, const crypto::key_derivation& derivation,
                                    std::size_t output_index, crypto::public_key& derived_pub) override;
  crypto::public_key get_subaddress_spend_public_key(const cryptonote::account_keys& keys,
                                                     const cryptonote::subaddress_index& index) override;
  std::vector<crypto::public_key> get_subaddress_spend_public_keys(const cryptonote::account_keys& keys,
                                                                   std::uint32_t account, std::uint32_t begin,
                                                                   std::uint32_t end) override;
  cryptonote::account_public_address get_subaddress(const cryptonote::account_keys& keys,
                                                    const cryptonote::subaddress_index& index) override;
  crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& sec,
                                               const cryptonote::subaddress_index& index) override;

  bool verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key) override;
  bool scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) override;
  bool scalarmultBase(rct::key& aG, const rct::key& a) override;
  bool sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) override;
  // The default arguments repeat those of the base declaration. C++ picks defaults by the static
  // type of the object expression, so if the two differed, a call through device& and one through
  // device_default& would pass different values.
  crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                   const crypto::secret_key& recovery_key = crypto::secret_key(),
                                   bool recover = false) override;
  // generate_output_ephemeral_keys_for calls this once per output, with either the sender's view
  // key and the transaction public key, or the receiver's view key and a transaction secret key. A
  // false result ends that output.
  bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                               crypto::key_derivation& derivation) override;
  bool conceal_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_pub_key,
                          const std::vector<crypto::public_key>& additional_tx_pub_keys,
                          const crypto::key_derivation& main_derivation,
                          const std::vector<crypto::key_derivation>& additional_derivations) override;
  // The output index goes into the hash, so two outputs that share one derivation still get
  // different scalars.
  bool derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                            crypto::ec_scalar& res) override;
  bool derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                         const crypto::secret_key& sec, crypto::secret_key& derived_sec) override;
  // Public counterpart of derive_secret_key. Both add the same scalar, so the results remain a key
  // pair: secret 3 with scalar 5 gives 8, and 3G + 5G = 8G.
  bool derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                         const crypto::public_key& pub, crypto::public_key& derived_pub) override;
  bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) override;
  bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                          crypto::key_image& image) override;
  bool derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                       crypto::view_tag& view_tag) override;
  // Returns no status: the proof comes back in sig alone.
  void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R, const crypto::public_key& A,
                         const boost::optional<crypto::public_key>& B, const crypto::public_key& D,
                         const crypto::secret_key& r, crypto::signature& sig) override;

  bool open_tx(crypto::secret_key& tx_key) override;
  void get_transaction_prefix_hash(const cryptonote::transaction_prefix& tx, crypto::hash& h) override;
  // The inherited decrypt_payment_id forwards here, so a change to this method changes decryption
  // as well.
  bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                          const crypto::secret_key& secret_key) override;

  rct::key genCommitmentMask(const rct::key& amount_key) override;
  // Encoding and decoding overwrite the tuple they are given, so a caller that still needs the old
  // values copies them first.
  bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) override;
  bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) override;

  // Appends to additional_tx_public_keys and amount_keys instead of replacing them. The same two
  // lists can gather a whole transaction, provided the calls are made in output order, since an
  // entry carries no index of its own.
  bool generate_output_ephemeral_keys(std::size_t tx_version, const cryptonote::account_keys& sender_account_keys,
                                      const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
                                      const cryptonote::tx_destination_entry& dst_entr,
                                      const boost::optional<cryptonote::account_public_address>& change_addr,
                                      std::size_t output_index, const bool& need_additional_txkeys,
                                      const std::vector<crypto::secret_key>& additional_tx_keys,
                                      std::vector<crypto::public_key>& additional_tx_public_keys,
                                      std::vector<rct::key>& amount_keys, crypto::public_key& out_eph_public_key,
                                      bool use_view_tags, crypto::view_tag& view_tag) override;
  // The destination-independent body of generate_output_ephemeral_keys, for a
  // destination given by its address and subaddress flag.
  bool generate_output_ephemeral_keys_for(std::size_t tx_version, const cryptonote::account_keys& sender_account_keys,
                                          const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
                                          const cryptonote::account_public_address& dst_addr, bool dst_is_subaddress,
                                          const boost::optional<cryptonote::account_public_address>& change_addr,
                                          std::size_t output_index, const bool& need_additional_txkeys,
                                          const std::vector<crypto::secret_key>& additional_tx_keys,
                                          std::vector<crypto::public_key>& additional_tx_public_keys,
                                          std::vector<rct::key>& amount_keys, crypto::public_key& out_eph_public_key,
                                          bool use_view_tags, crypto::view_tag& view_tag);

  bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                     const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) override;
  // For a row that needs a key image: besides the nonce a and its point aG it returns the nonce
  // and the secret xx, both multiplied by H. The shorter overload is for rows without a key image.
  bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                     rct::key& rvII) override;
  bool mlsag_prepare(rct::key& a, rct::key& aG) override;
  bool mlsag_hash(const rct::keyV& long_message, rct::key& c) override;
  // ss must already have rows entries; this method fills them and does not resize.
  bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows, std::size_t dsRows,
                  rct::keyV& ss) override;

  bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H, rct::key& a,
                     rct::key& aG, rct::key& aH) override;
  bool clsag_hash(const rct::keyV& data, rct::key& hash) override;
  // Takes the nonce a that clsag_prepare returned for this same input, because the device does not
  // remember it.
  bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                  const rct::key& mu_C, rct::key& s) override;

  // Has nothing to clean up, since no step keeps data in the object; it completes the open and
  // close pairing of the interface.
  bool close_tx() override;
};

// Files the software device under "default", creating it on the first call.
void register_all(std::map<std::string, std::unique_ptr<device>>& registry);

}  // namespace core
}  // namespace hw
