#pragma once
// The hardware key device: key operations forwarded as APDU commands to the
// coin's application on a Ledger wallet, over USB HID.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.hpp"
#include "device/device_io_hid.hpp"
#include "tesso/thread_annotations.h"

namespace hw {
namespace ledger {

// Logs every command and answer at DEBUG in "device.ledger"; off by default,
// since answers carry secrets.
void set_apdu_verbose(bool verbose);

// One secret received during a transaction, with the MAC that came with it.
struct SecHMAC {
  unsigned char secret_value[32];
  unsigned char secret_mac[32];
  SecHMAC(const unsigned char s[32], const unsigned char m[32]);
};

class HMACmap {
 public:
  std::vector<SecHMAC> hmacs;

  // The first record of the secret wins; throws when there is none.
  void find_mac(const unsigned char sec[32], unsigned char hmac[32]);
  void add_mac(const unsigned char sec[32], const unsigned char hmac[32]);
  void clear();
};

// One output of the transaction being built.
struct ABPkeys {
  rct::key dest_view_key;
  rct::key dest_spend_key;
  bool is_subaddress;
  bool is_change_address;
  bool needs_additional_key;
  std::uint64_t output_index;
  rct::key output_key;
  rct::key amount_key;

  ABPkeys(const rct::key& A, const rct::key& B, bool is_subaddr, bool is_change, bool need_additional,
          std::uint64_t index, const rct::key& P, const rct::key& AK);
  ABPkeys(const ABPkeys& keys) = default;
  ABPkeys& operator=(const ABPkeys& keys) = default;
};

class Keymap {
 public:
  std::vector<ABPkeys> ABP;

  // Constant-time compare of the output keys; the first match is copied out.
  bool find(const rct::key& output_key, ABPkeys& keys) const;
  void add(const ABPkeys& keys);
  void clear();
};

// Constant-time equality of derivations. Call it qualified: crypto has a
// plain bytewise one for the same type.
bool operator==(const crypto::key_derivation& d0, const crypto::key_derivation& d1);

namespace Status {
std::string to_string(unsigned int sw);
}

extern const std::vector<hw::io::hid_conn_params> known_devices;

class device_ledger : public hw::device {
 public:
  static constexpr std::size_t BUFFER_SEND_SIZE = 262;
  static constexpr std::size_t BUFFER_RECV_SIZE = 262;

  device_ledger();
  ~device_ledger() override;

  explicit operator bool() const override { return connected(); }
  bool connected() const;

  bool set_name(const std::string& name) override;
  std::string get_name() const override;
  bool init() override;
  bool release() override;
  bool connect() override;
  bool disconnect() override;

  bool set_mode(device_mode mode) override;
  device_type get_type() const override { return device_type::TYPE_LEDGER; }
  device_protocol_kind device_protocol() const override { return PROTOCOL_LEDGER; }

  void lock() override;
  void unlock() override;
  bool try_lock() override;

  bool get_public_address(cryptonote::account_public_address& pubkey) override;
  bool get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey) override;
  bool generate_chacha_key(const cryptonote::account_keys& keys, crypto::chacha_key& key,
                           std::uint64_t kdf_rounds) override;
  void display_address(const cryptonote::subaddress_index& index,
                       const boost::optional<crypto::hash8>& payment_id) override;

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
  crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                   const crypto::secret_key& recovery_key = crypto::secret_key(),
                                   bool recover = false) override;
  bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                               crypto::key_derivation& derivation) override;
  bool conceal_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_pub_key,
                          const std::vector<crypto::public_key>& additional_tx_pub_keys,
                          const crypto::key_derivation& main_derivation,
                          const std::vector<crypto::key_derivation>& additional_derivations) override;
  bool derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                            crypto::ec_scalar& res) override;
  bool derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                         const crypto::secret_key& sec, crypto::secret_key& derived_sec) override;
  bool derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                         const crypto::public_key& pub, crypto::public_key& derived_pub) override;
  bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) override;
  bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                          crypto::key_image& image) override;
  bool derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                       crypto::view_tag& view_tag) override;
  void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R, const crypto::public_key& A,
                         const boost::optional<crypto::public_key>& B, const crypto::public_key& D,
                         const crypto::secret_key& r, crypto::signature& sig) override;

  bool open_tx(crypto::secret_key& tx_key) override;
  void get_transaction_prefix_hash(const cryptonote::transaction_prefix& tx, crypto::hash& h) override;
  bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                          const crypto::secret_key& secret_key) override;

  rct::key genCommitmentMask(const rct::key& amount_key) override;
  bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) override;
  bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) override;

  bool generate_output_ephemeral_keys(std::size_t tx_version, const cryptonote::account_keys& sender_account_keys,
                                      const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
                                      const cryptonote::tx_destination_entry& dst_entr,
                                      const boost::optional<cryptonote::account_public_address>& change_addr,
                                      std::size_t output_index, const bool& need_additional_txkeys,
                                      const std::vector<crypto::secret_key>& additional_tx_keys,
                                      std::vector<crypto::public_key>& additional_tx_public_keys,
                                      std::vector<rct::key>& amount_keys, crypto::public_key& out_eph_public_key,
                                      bool use_view_tags, crypto::view_tag& view_tag) override;
  bool add_output_key_mapping(const crypto::public_key& Aout, const crypto::public_key& Bout, bool is_subaddress,
                              bool is_change, bool need_additional, std::uint64_t real_output_index,
                              const rct::key& amount_key, const crypto::public_key& out_eph_public_key)
      REQUIRES(command_lock);

  bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                     const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) override;
  bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                     rct::key& rvII) override;
  bool mlsag_prepare(rct::key& a, rct::key& aG) override;
  bool mlsag_hash(const rct::keyV& long_message, rct::key& c) override;
  bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows, std::size_t dsRows,
                  rct::keyV& ss) override;

  bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H, rct::key& a,
                     rct::key& aG, rct::key& aH) override;
  bool clsag_hash(const rct::keyV& data, rct::key& hash) override;
  bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                  const rct::key& mu_C, rct::key& s) override;

  bool close_tx() override;

  // Both locks, taken together, for one command operation; the command layer
  // below and the state readers run under it.
  class command_guard;

  // The command layer, used by the operations above.
  bool reset() REQUIRES(command_lock);
  void reset_buffer() REQUIRES(command_lock);
  int set_command_header(unsigned char ins, unsigned char p1 = 0x00, unsigned char p2 = 0x00) REQUIRES(command_lock);
  int set_command_header_noopt(unsigned char ins, unsigned char p1 = 0x00, unsigned char p2 = 0x00)
      REQUIRES(command_lock);
  void send_simple(unsigned char ins, unsigned char p1 = 0x00) REQUIRES(command_lock);
  unsigned int exchange(unsigned int ok = 0x9000, unsigned int mask = 0xffff) REQUIRES(command_lock);
  unsigned int exchange_wait_on_input(unsigned int ok = 0x9000, unsigned int mask = 0xffff) REQUIRES(command_lock);
  void send_secret(const unsigned char sec[32], int& offset) REQUIRES(command_lock);
  void receive_secret(unsigned char sec[32], int& offset) REQUIRES(command_lock);

  // Read by tests and by the signing steps.
  unsigned int instance() const { return instance_id; }
  bool transaction_open() const REQUIRES(command_lock) { return in_transaction; }
  const Keymap& output_keys() const REQUIRES(command_lock) { return output_key_map; }
  const HMACmap& secret_macs() const REQUIRES(command_lock) { return secret_mac_map; }
  bool has_view_key() const REQUIRES(command_lock) { return view_key_cached; }
  unsigned int received_length() const REQUIRES(command_lock) { return recv_length; }
  hw::io::device_io_hid& transport() { return hid_transport; }
  // Puts another transport behind the device in place of its HID one; a
  // transport of another kind is connected with the first known device. It
  // must outlive the device, which disconnects it when destroyed.
  void set_transport(hw::io::device_io& transport) { io = &transport; }

 private:
  void logCMD() REQUIRES(command_lock);
  void logRESP() REQUIRES(command_lock);
  hw::device& software();
  // The cached view key's presence, and a copy of it when cached.
  bool view_key_known() EXCLUDES(command_lock);
  bool copy_view_key(crypto::secret_key& key) EXCLUDES(command_lock);

  // The wallet's hold of the device, taken through lock() and kept from
  // open_tx to close_tx across calls: it orders whole command sequences and
  // guards no field by itself.
  tools::recursive_mutex device_lock;
  // Held with device_lock by every operation above (command_guard) for one
  // command's use of the buffers and the transaction state below. Lock order:
  // device_lock, then command_lock (command_guard takes both without waiting
  // on one while holding the other).
  tools::mutex command_lock;
  // Unguarded: set by init and set_transport before any command runs.
  hw::io::device_io_hid hid_transport;
  hw::io::device_io* io = &hid_transport;
  unsigned int send_length GUARDED_BY(command_lock);
  unsigned char send_buffer[BUFFER_SEND_SIZE] GUARDED_BY(command_lock);
  unsigned int recv_length GUARDED_BY(command_lock);
  unsigned char recv_buffer[BUFFER_RECV_SIZE] GUARDED_BY(command_lock);
  unsigned int status_word GUARDED_BY(command_lock);
  unsigned int instance_id;  // set when built, then only read
  bool in_transaction GUARDED_BY(command_lock);
  Keymap output_key_map GUARDED_BY(command_lock);
  HMACmap secret_mac_map GUARDED_BY(command_lock);
  crypto::secret_key cached_view_key GUARDED_BY(command_lock);
  bool view_key_cached GUARDED_BY(command_lock);
  hw::device* software_device;  // set by init before any command runs
};

// Both locks, taken together without holding one while waiting for the other.
class SCOPED_CAPABILITY device_ledger::command_guard {
 public:
  explicit command_guard(device_ledger& d) ACQUIRE(d.device_lock, d.command_lock) : dev(d) {
    std::lock(dev.device_lock, dev.command_lock);
  }
  ~command_guard() RELEASE() {
    dev.command_lock.unlock();
    dev.device_lock.unlock();
  }
  command_guard(const command_guard&) = delete;
  command_guard& operator=(const command_guard&) = delete;

 private:
  device_ledger& dev;
};

// Files the hardware device under "Ledger"; creating it does no USB work.
void register_all(std::map<std::string, std::unique_ptr<device>>& registry);

}  // namespace ledger
}  // namespace hw
