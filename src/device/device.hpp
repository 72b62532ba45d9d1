/*
 * Defines the abstract key device and the functions that look one up or register it by name. Code
 * that builds or scans transactions calls the virtual methods and receives results through
 * reference arguments, with a bool for success on most of them. Signing follows a fixed order:
 * prepare gives a nonce and its points, hash turns the message into a challenge, and sign combines
 * challenge, nonce and secret. The base class holds a name and a mode, and gives harmless defaults
 * for the optional features, so a concrete device implements the pure virtuals and those extras it
 * has.
 */
#pragma once
// The key device: every operation on an account's or a transaction's secret
// keys goes through this interface, so a software device and a hardware one
// are interchangeable. Header only, so that the chain types and RingCT can
// name it without linking the devices.

#include <array>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/network_type.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "tesso/memwipe.h"
#include "tesso/mlocker.h"
#include "chain_types/rctTypes.h"
#include "tesso/wipeable_string.h"

namespace cryptonote {
// Declared without their definitions, which is enough for references and for the return types of
// pure virtuals. A file that calls or implements such a method must include the full definitions
// itself.
struct account_public_address;
struct account_keys;
struct subaddress_index;
struct keypair;
class transaction_prefix;
struct tx_destination_entry;
}  // namespace cryptonote

namespace hw {

// Devices may report events through it; nothing calls it yet.
class i_device_callback {
 public:
  virtual ~i_device_callback() = default;
};

class device {
 protected:
  // Protected and without an accessor body here: the derived class decides in set_name and
  // get_name how it is used.
  std::string name;

 public:
  // The numbers are spelled out and the width is fixed at 32 bits, so inserting an enumerator does
  // not shift the existing values.
  enum device_mode : std::uint32_t { MODE_IDLE = 0, MODE_BUILD_REAL = 1, MODE_BUILD_DUMMY = 2, MODE_PARSE = 3 };
  enum device_type : std::uint32_t { TYPE_SOFTWARE = 0, TYPE_LEDGER = 1 };
  enum device_protocol_kind : std::uint32_t { PROTOCOL_PLAIN = 0, PROTOCOL_LEDGER = 1 };

 protected:
  device_mode mode;

 public:
  device() : name(), mode(MODE_IDLE) {}
  // A device stands for one identity with its own lock, so it is passed by reference or pointer
  // and not copied.
  device(const device&) = delete;
  device& operator=(const device&) = delete;
  // Virtual, because the registry owns devices through unique_ptr<device> and deletes them through
  // this base.
  virtual ~device() = default;

  // The meaning is left to the device, and the software one answers false, so this is no general
  // test for being connected.
  explicit virtual operator bool() const = 0;

  virtual bool set_name(const std::string& name) = 0;
  virtual std::string get_name() const = 0;

  virtual bool init() = 0;
  virtual bool release() = 0;
  virtual bool connect() = 0;
  virtual bool disconnect() = 0;

  // Any value is kept; devices that know the valid range check it themselves.
  virtual bool set_mode(device_mode m) {
    // The base setter cannot fail; a false result can come from an override alone.
    mode = m;
    return true;
  }
  virtual device_mode get_mode() const { return mode; }
  virtual device_type get_type() const = 0;
  // Devices that do not say otherwise speak the plain protocol; one that needs other handling
  // overrides this.
  virtual device_protocol_kind device_protocol() const { return PROTOCOL_PLAIN; }

  // These four setters do nothing by default, so callers may offer a callback, path, PIN or
  // passphrase to whichever device they hold without asking for its type first.
  virtual void set_callback(i_device_callback*) {}
  virtual void set_derivation_path(const std::string&) {}
  virtual void set_pin(const tesso::wipeable_string&) {}
  virtual void set_passphrase(const tesso::wipeable_string&) {}

  // Lockable, so callers can hold a device with the standard scoped locks.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // Returns at once with false when the lock is held elsewhere; on true the caller owes an unlock.
  virtual bool try_lock() = 0;

  virtual bool get_public_address(cryptonote::account_public_address& pubkey) = 0;
  virtual bool get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey) = 0;
  virtual bool generate_chacha_key(const cryptonote::account_keys& keys, crypto::chacha_key& key,
                                   std::uint64_t kdf_rounds) = 0;

  virtual bool derive_subaddress_public_key(const crypto::public_key& pub, const crypto::key_derivation& derivation,
                                            std::size_t output_index, crypto::public_key& derived_pub) = 0;
  virtual crypto::public_key get_subaddress_spend_public_key(const cryptonote::account_keys& keys,
                                                             const cryptonote::subaddress_index& index) = 0;
  virtual std::vector<crypto::public_key> get_subaddress_spend_public_keys(const cryptonote::account_keys& keys,
                                                                           std::uint32_t account, std::uint32_t begin,
                                                                           std::uint32_t end) = 0;
  virtual cryptonote::account_public_address get_subaddress(const cryptonote::account_keys& keys,
                                                            const cryptonote::subaddress_index& index) = 0;
  virtual crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& sec,
                                                       const cryptonote::subaddress_index& index) = 0;

  virtual bool verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key) = 0;
  virtual bool scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) = 0;
  virtual bool scalarmultBase(rct::key& aG, const rct::key& a) = 0;
  virtual bool sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) = 0;
  // An override has to repeat these defaults with the same values, since a call takes them from
  // the declared type of the object and not from its real type.
  virtual crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                           const crypto::secret_key& recovery_key = crypto::secret_key(),
                                           bool recover = false) = 0;
  // Gives the secret both sides can compute: the sender from the receiver's public key and the
  // transaction secret, the receiver from the transaction public key and its view secret. For
  // example r = 2 and a = 3 lead both to the same multiple of G, as 2*(3G) = 3*(2G).
  virtual bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                       crypto::key_derivation& derivation) = 0;
  virtual bool conceal_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_pub_key,
                                  const std::vector<crypto::public_key>& additional_tx_pub_keys,
                                  const crypto::key_derivation& main_derivation,
                                  const std::vector<crypto::key_derivation>& additional_derivations) = 0;
  // The same derivation and index must be passed here as to derive_public_key and
  // derive_secret_key for one output, or the results will not belong together.
  virtual bool derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                                    crypto::ec_scalar& res) = 0;
  // Receiver's side of derive_public_key: needs the spend secret and yields the secret of the
  // one-time output key.
  virtual bool derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                 const crypto::secret_key& sec, crypto::secret_key& derived_sec) = 0;
  virtual bool derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                 const crypto::public_key& pub, crypto::public_key& derived_pub) = 0;
  virtual bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) = 0;
  // pub and sec must be a matching pair. The image depends on nothing else, so spending the same
  // output twice shows the same image.
  virtual bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                  crypto::key_image& image) = 0;
  // A short value a scanning wallet compares first; a mismatch spares it the costlier key
  // derivation for an output that is not its own.
  virtual bool derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                               crypto::view_tag& view_tag) = 0;
  virtual void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                 const crypto::public_key& A, const boost::optional<crypto::public_key>& B,
                                 const crypto::public_key& D, const crypto::secret_key& r, crypto::signature& sig) = 0;

  // Starts a transaction and gives out its secret key. The key is then passed back in with the
  // calls that create outputs.
  virtual bool open_tx(crypto::secret_key& tx_key) = 0;
  virtual void get_transaction_prefix_hash(const cryptonote::transaction_prefix& tx, crypto::hash& h) = 0;
  virtual bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                                  const crypto::secret_key& secret_key) = 0;
  // Not virtual: it reaches whichever encrypt_payment_id the device implements. payment_id is
  // changed in place, and the keys must lead to the same shared secret as those used for
  // encryption.
  bool decrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                          const crypto::secret_key& secret_key) {
    // The cipher is its own inverse.
    return encrypt_payment_id(payment_id, public_key, secret_key);
  }

  virtual rct::key genCommitmentMask(const rct::key& amount_key) = 0;
  // The tuple is input and output at once. short_amount must have the same value for encoding and
  // decoding, since it selects the format.
  virtual bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) = 0;
  virtual bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) = 0;

  // One call per output. The two vectors collect results over the calls, while out_eph_public_key
  // and view_tag are overwritten by each call.
  virtual bool generate_output_ephemeral_keys(
      std::size_t tx_version, const cryptonote::account_keys& sender_account_keys, const crypto::public_key& txkey_pub,
      const crypto::secret_key& tx_key, const cryptonote::tx_destination_entry& dst_entr,
      const boost::optional<cryptonote::account_public_address>& change_addr, std::size_t output_index,
      const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
      std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
      crypto::public_key& out_eph_public_key, bool use_view_tags, crypto::view_tag& view_tag) = 0;

  // Offers the serialized blob and the output keys next to the hashes, so a device can look at
  // what it signs; the software device reads the hashes alone.
  virtual bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                             const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) = 0;
  virtual bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                             rct::key& rvII) = 0;
  // Same name as the overload above but without a base H. A class that overrides one of them has
  // to override both, or the other is hidden in calls through that class.
  virtual bool mlsag_prepare(rct::key& a, rct::key& aG) = 0;
  // Yields the challenge c that mlsag_sign needs, so it comes after the prepare step, whose points
  // are part of the hashed message.
  virtual bool mlsag_hash(const rct::keyV& long_message, rct::key& c) = 0;
  // alpha holds the nonces from the prepare step and xx the secrets, both in row order: ss[j] is
  // made from alpha[j] and xx[j].
  virtual bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                          std::size_t dsRows, rct::keyV& ss) = 0;

  // I, D, a, aG and aH are results; p, z and H are inputs. a is secret and must be kept until
  // clsag_sign and then dropped.
  virtual bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                             rct::key& a, rct::key& aG, rct::key& aH) = 0;
  virtual bool clsag_hash(const rct::keyV& data, rct::key& hash) = 0;
  virtual bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                          const rct::key& mu_P, const rct::key& mu_C, rct::key& s) = 0;

  // Ends what open_tx began, so a device that holds data for the transaction can let go of it.
  virtual bool close_tx() = 0;

  // These three answers describe a device that works live: no cold key image sync, no cold
  // signing, but live refresh. A device with other abilities overrides them.
  virtual bool has_ki_cold_sync() const { return false; }
  virtual bool has_tx_cold_sign() const { return false; }
  virtual bool has_ki_live_refresh() const { return true; }
  // False: the device did not compute it, the caller derives the key image itself.
  virtual bool compute_key_image(const cryptonote::account_keys& ack, const crypto::public_key& out_key,
                                 const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                 const cryptonote::subaddress_index& received_index, cryptonote::keypair& in_ephemeral,
                                 crypto::key_image& ki) {
    return false;
  }
  // Bracket for a run of key image computations, true at its start and false at its end; ignored
  // unless a device overrides it.
  virtual void computing_key_images(bool started) {}
  // The base drops the value, so a device that depends on the network has to store it in its own
  // override.
  virtual void set_network_type(cryptonote::network_type network_type) {}
  virtual void display_address(const cryptonote::subaddress_index& index,
                               const boost::optional<crypto::hash8>& payment_id) {}
};

// The text an operation that a device does not provide throws.
inline std::string unsupported_text(const char* operation, int line) {
  return std::string("device function not supported: ") + operation + " (device line " + std::to_string(line) + ").";
}

// Finds a device by descriptor: the key is the text before the first ':'.
// Throws std::runtime_error "device not found: <descriptor>".
device& get_device(const std::string& device_descriptor);
// False when the name is taken; then the caller keeps the device.
bool register_device(const std::string& device_name, device* hw_device);

}  // namespace hw
