// The hardware device's transaction steps: the device transaction, the
// prefix and RingCT streams the user confirms, and the ring-signature steps.

#include <cstring>
#include <string>

#include "chain_types/tx_destination_entry.h"
#include "crypto/crypto-ops.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "device/ledger/device_ledger.hpp"
#include "device/ledger/device_ledger_detail.hpp"
#include "device/log.hpp"
#include "tesso/misc_log_ex.h"
#include "serialization/binary_utils.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "device.ledger"

namespace hw {
namespace ledger {

namespace {

// Runs its action when the scope is left without dismiss().
template <typename F>
class on_exit {
 public:
  explicit on_exit(F f) : action(f) {}
  // A destructor is noexcept by default, so an action that throws ends the program. Locals are
  // destroyed in reverse order: an on_exit declared after the command_guard runs its action before
  // the guard goes.
  ~on_exit() {
    if (armed) action();
  }
  void dismiss() { armed = false; }
  on_exit(const on_exit&) = delete;
  on_exit& operator=(const on_exit&) = delete;

 private:
  F action;
  bool armed = true;
};

// The length of the varint at pos, up to and including its first byte with the high bit clear.
std::size_t varint_length(const std::string& blob, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < blob.size()) {
    if (!(static_cast<unsigned char>(blob[pos + n]) & 0x80)) return n + 1;
    ++n;
  }
  // Zero means that pos is at or past the end, or that the blob stops inside a varint; callers
  // test for it. The bytes ac 02 give 2.
  return 0;
}

}  // namespace

using detail::raw;

bool device_ledger::open_tx(crypto::secret_key& tx_key) {
  command_guard guard(*this);
  // Held beyond this call: after a successful opening it is close_tx that releases it.
  lock();
  // A failed opening leaves no transaction behind: the caller does not close it.
  auto undo = [this]() REQUIRES(command_lock) {
    output_key_map.clear();
    secret_mac_map.clear();
    in_transaction = false;
    unlock();
  };
  on_exit<decltype(undo)> rollback(undo);
  output_key_map.clear();
  secret_mac_map.clear();
  // Set before the exchange because the size of a secret in a reply depends on it:
  // generate_output_ephemeral_keys expects 64 bytes inside a transaction and 32 outside.
  in_transaction = true;
  int offset = set_command_header_noopt(INS_OPEN_TX, 0x01);
  offset += 4;  // four zero bytes
  LEDGER_FINISH();
  exchange();
  // The key starts at byte 32 of the reply. Each receive_secret moves the offset on, so the two
  // secrets behind the key are read in reply order into scratch and dropped.
  offset = 32;
  receive_secret(raw(tx_key), offset);
  detail::secret_bytes<32> scratch;
  receive_secret(scratch.data(), offset);
  receive_secret(scratch.data(), offset);
  // From here the transaction stays open, so undo must not run. An exception before this point
  // clears both maps and gives back the lock.
  rollback.dismiss();
  return true;
}

bool device_ledger::close_tx() {
  command_guard guard(*this);
  // The transaction ends here even when the device fails the command.
  auto finish = [this]() REQUIRES(command_lock) {
    output_key_map.clear();
    secret_mac_map.clear();
    // Without this test, closing when nothing is open, for instance after an opening that was
    // rolled back, would release a lock that is not held.
    if (in_transaction) {
      in_transaction = false;
      unlock();
    }
  };
  on_exit<decltype(finish)> closing(finish);
  send_simple(INS_CLOSE_TX);
  return true;
}

void device_ledger::get_transaction_prefix_hash(const cryptonote::transaction_prefix& tx, crypto::hash& h) {
  command_guard guard(*this);
  std::string blob;
  if (!::serialization::dump_binary(const_cast<cryptonote::transaction_prefix&>(tx), blob))
    detail::fail("unable to serialize transaction prefix");
  // The blob begins with two varints, the version and the unlock time, which go out alone in the
  // first packet. A version of 2 and an unlock time of 0 take 2 bytes together.
  const std::size_t version_len = varint_length(blob, 0);
  const std::size_t unlock_len = version_len ? varint_length(blob, version_len) : 0;
  if (!version_len || !unlock_len) detail::fail("unable to serialize transaction prefix");

  int offset = set_command_header_noopt(INS_PREFIX_HASH, 0x01);
  std::memcpy(send_buffer + offset, blob.data(), version_len + unlock_len);
  offset += static_cast<int>(version_len + unlock_len);
  LEDGER_FINISH();
  // Nothing more is streamed once the user has refused.
  if (exchange_wait_on_input() == 1) detail::fail("Transaction denied on device.");

  std::size_t pos = version_len + unlock_len;
  unsigned int counter = 1;
  // Each piece follows a flag byte, 0x80 while more follows and 0x00 on the last. A blob of 600
  // bytes with a 2-byte head leaves 598: pieces of 254, 254 and 90, numbered 1, 2 and 3. A rest of
  // exactly 254 is already the last piece.
  while (pos < blob.size()) {
    const std::size_t rest = blob.size() - pos;
    const bool more = rest > 254;
    const std::size_t chunk = more ? 254 : rest;
    offset = set_command_header(INS_PREFIX_HASH, 0x02, static_cast<unsigned char>(counter & 0xff));
    send_buffer[offset++] = more ? 0x80 : 0x00;
    std::memcpy(send_buffer + offset, blob.data() + pos, chunk);
    offset += static_cast<int>(chunk);
    LEDGER_FINISH();
    exchange();
    pos += chunk;
    ++counter;
  }
  std::memcpy(h.data, recv_buffer, 32);
}

// payment_id is input and output: its 8 bytes go out after the two keys and are overwritten from
// the reply once the exchange has returned.
bool device_ledger::encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                                       const crypto::secret_key& secret_key) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_STEALTH);
  LEDGER_PUT(public_key);
  send_secret(raw(secret_key), offset);
  std::memcpy(send_buffer + offset, payment_id.data, 8);
  offset += 8;
  LEDGER_FINISH();
  exchange();
  std::memcpy(payment_id.data, recv_buffer, 8);
  return true;
}

rct::key device_ledger::genCommitmentMask(const rct::key& amount_key) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_GEN_COMMITMENT_MASK);
  send_secret(amount_key.bytes, offset);
  LEDGER_FINISH();
  exchange();
  rct::key mask;
  std::memcpy(mask.bytes, recv_buffer, 32);
  return mask;
}

namespace {
// Appends the tuple, mask first, to a command under construction and moves the caller's offset by
// 64. It sends nothing; ecdhEncode and ecdhDecode do the exchange.
void blind_command(unsigned char* send_buffer, int& offset, const rct::ecdhTuple& tuple) {
  std::memcpy(send_buffer + offset, tuple.mask.bytes, 32);
  offset += 32;
  std::memcpy(send_buffer + offset, tuple.amount.bytes, 32);
  offset += 32;
}
}  // namespace

bool device_ledger::ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) {
  command_guard guard(*this);
  int offset = set_command_header(INS_BLIND);
  send_buffer[offset++] = short_amount ? 0x02 : 0x00;
  send_secret(sharedSec.bytes, offset);
  blind_command(send_buffer, offset, unmasked);
  LEDGER_FINISH();
  exchange();
  // The reply has the halves the other way round from the request: amount first, then mask.
  std::memcpy(unmasked.amount.bytes, recv_buffer, 32);
  std::memcpy(unmasked.mask.bytes, recv_buffer + 32, 32);
  return true;
}

bool device_ledger::ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) {
  command_guard guard(*this);
  int offset = set_command_header(INS_UNBLIND);
  send_buffer[offset++] = short_amount ? 0x02 : 0x00;
  send_secret(sharedSec.bytes, offset);
  blind_command(send_buffer, offset, masked);
  LEDGER_FINISH();
  exchange();
  std::memcpy(masked.amount.bytes, recv_buffer, 32);
  std::memcpy(masked.mask.bytes, recv_buffer + 32, 32);
  return true;
}

// Has the device derive the keys of one output, then records the output's address, flags and
// amount key under the new output key. mlsag_prehash looks outputs up by that key, so this must
// have run for them earlier in the same transaction.
bool device_ledger::generate_output_ephemeral_keys(
    std::size_t tx_version, const cryptonote::account_keys& sender_account_keys, const crypto::public_key& txkey_pub,
    const crypto::secret_key& tx_key, const cryptonote::tx_destination_entry& dst_entr,
    const boost::optional<cryptonote::account_public_address>& change_addr, std::size_t output_index,
    const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
    std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
    crypto::public_key& out_eph_public_key, bool use_view_tags, crypto::view_tag& view_tag) {
  command_guard guard(*this);
  if (tx_version < 2) detail::fail("TX version not supported" + std::to_string(tx_version));
  if (need_additional_txkeys && output_index >= additional_tx_keys.size()) detail::fail("Not enough additional keys");

  detail::secret_bytes<32> additional_key;
  if (need_additional_txkeys) std::memcpy(additional_key.data(), raw(additional_tx_keys[output_index]), 32);
  const bool is_change = change_addr && change_addr->spend_public_key == dst_entr.address.spend_public_key &&
                         change_addr->view_public_key == dst_entr.address.view_public_key;

  int offset = set_command_header_noopt(INS_GEN_TXOUT_KEYS);
  const auto version = static_cast<std::uint32_t>(tx_version);
  for (int i = 0; i < 4; ++i) send_buffer[offset++] = static_cast<unsigned char>(version >> (24 - 8 * i));
  send_secret(raw(tx_key), offset);
  LEDGER_PUT(txkey_pub);
  LEDGER_PUT(dst_entr.address.view_public_key);
  LEDGER_PUT(dst_entr.address.spend_public_key);
  offset = detail::put_output_index(send_buffer, offset, output_index);
  send_buffer[offset++] = is_change ? 1 : 0;
  send_buffer[offset++] = dst_entr.to_subaddress ? 1 : 0;
  send_buffer[offset++] = need_additional_txkeys ? 1 : 0;
  if (need_additional_txkeys)
    send_secret(additional_key.data(), offset);
  else
    offset += 32;
  send_buffer[offset++] = use_view_tags ? 1 : 0;
  LEDGER_FINISH();
  exchange();

  // Tested before each field is copied, since bytes past recv_length are not part of this reply.
  // Inside a transaction, with an additional key and a view tag, 64 + 32 + 32 + 1 = 129 bytes are
  // needed.
  auto need = [this](int at, int n) REQUIRES(command_lock) {
    if (static_cast<int>(recv_length) < at + n) detail::fail("Not enough data from device");
  };
  offset = 0;
  need(offset, in_transaction ? 64 : 32);
  rct::key amount_key;
  receive_secret(amount_key.bytes, offset);
  amount_keys.push_back(amount_key);
  need(offset, 32);
  std::memcpy(raw(out_eph_public_key), recv_buffer + offset, 32);
  offset += 32;
  if (need_additional_txkeys) {
    need(offset, 32);
    crypto::public_key additional_pub;
    std::memcpy(raw(additional_pub), recv_buffer + offset, 32);
    additional_tx_public_keys.push_back(additional_pub);
    offset += 32;
  }
  if (use_view_tags) {
    need(offset, 1);
    std::memcpy(&view_tag, recv_buffer + offset, 1);
  }
  add_output_key_mapping(dst_entr.address.view_public_key, dst_entr.address.spend_public_key, dst_entr.to_subaddress,
                         is_change, need_additional_txkeys, output_index, amount_key, out_eph_public_key);
  return true;
}

// Streams the signature base in three passes: the fee and pseudo outputs, the outputs with their
// recorded keys, then the commitments and hashes. The blob is read as a type byte, the fee varint,
// 32 bytes per input for type 2, an amount entry of 8 or 64 bytes per output, and a 32-byte
// commitment per output.
bool device_ledger::mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                                  const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) {
  command_guard guard(*this);
  // Every field is read from the caller's blob: check its extent first.
  const std::size_t fee_len = blob.empty() ? 0 : varint_length(blob, 1);
  if (!fee_len) detail::fail("mlsag_prehash: truncated signature base");
  const unsigned char type = static_cast<unsigned char>(blob[0]);
  const bool short_amount = type == 4 || type == 5 || type == 6;
  const std::size_t ecdh_size = short_amount ? 8 : 64;
  std::size_t pos = 1 + fee_len;
  const std::size_t pseudo_size = type == 2 ? 32 * inputs_size : 0;
  // With type 5, a one-byte fee and 2 outputs, the amount entries start at 2, the commitments at 2
  // + 2 * 8 = 18, and the blob must hold 2 + 2 * (8 + 32) = 82 bytes. Three hashes are required
  // because the last packet reads index 2.
  if (blob.size() < pos + pseudo_size + outputs_size * (ecdh_size + 32) || outPk.size() < outputs_size ||
      hashes.size() < 3)
    detail::fail("mlsag_prehash: truncated signature base");

  int offset = set_command_header(INS_VALIDATE, 0x01, 0x01);
  send_buffer[offset++] = inputs_size > 0 ? 0x80 : 0x00;
  std::memcpy(send_buffer + offset, blob.data(), 1 + fee_len);
  offset += static_cast<int>(1 + fee_len);
  LEDGER_FINISH();
  if (exchange_wait_on_input() == 1) detail::fail("Fee denied on device.");

  if (type == 2) {
    for (std::size_t i = 0; i < inputs_size; ++i) {
      offset = set_command_header(INS_VALIDATE, 0x01, static_cast<unsigned char>((i + 2) & 0xff));
      send_buffer[offset++] = i + 1 < inputs_size ? 0x80 : 0x00;
      std::memcpy(send_buffer + offset, blob.data() + pos, 32);
      offset += 32;
      pos += 32;
      LEDGER_FINISH();
      exchange();
    }
  }

  const std::size_t ecdh_start = pos;
  const std::size_t commitments_start = ecdh_start + outputs_size * ecdh_size;
  for (std::size_t k = 1; k <= outputs_size; ++k) {
    ABPkeys record(rct::key{}, rct::key{}, false, false, false, 0, rct::key{}, rct::key{});
    // open_tx and close_tx empty this map, so an output generated outside the current transaction
    // stops the signing here: there is no amount key to send for it.
    if (!output_key_map.find(outPk[k - 1].dest, record)) {
      hw::log_hexbuffer("Pout not found", reinterpret_cast<const char*>(outPk[k - 1].dest.bytes), 32);
      detail::fail("Pout not found");
    }
    offset = set_command_header(INS_VALIDATE, 0x02, static_cast<unsigned char>(k & 0xff));
    // Two flags share this byte: 0x80 while more outputs follow and 0x02 for the short form. Two
    // short outputs send 0x82, then 0x02.
    send_buffer[offset++] = static_cast<unsigned char>((k < outputs_size ? 0x80 : 0x00) | (short_amount ? 0x02 : 0x00));
    send_buffer[offset++] = record.is_subaddress ? 1 : 0;
    send_buffer[offset++] = record.is_change_address ? 1 : 0;
    LEDGER_PUT(record.dest_view_key);
    LEDGER_PUT(record.dest_spend_key);
    send_secret(record.amount_key.bytes, offset);
    std::memcpy(send_buffer + offset, blob.data() + commitments_start + 32 * (k - 1), 32);
    offset += 32;
    const char* entry = blob.data() + ecdh_start + ecdh_size * (k - 1);
    if (short_amount) {
      offset += 32;  // no blinded mask
      std::memcpy(send_buffer + offset, entry, 8);
      // Advances by 32 though 8 bytes were copied, so the short form fills the same 64 bytes as
      // the full one.
      offset += 32;
    } else {
      std::memcpy(send_buffer + offset, entry, 32);
      offset += 32;
      std::memcpy(send_buffer + offset, entry + 32, 32);
      offset += 32;
    }
    LEDGER_FINISH();
    if (exchange_wait_on_input() == 1) detail::fail("Transaction denied on device.");
  }

  // The commitments go out a second time, now on their own. Their packets carry 0x80 because the
  // hashes still follow: with 2 outputs the commitments are numbers 1 and 2, and the closing
  // packet, with 0x00, is number 3.
  pos = commitments_start;
  for (std::size_t k = 1; k <= outputs_size; ++k) {
    offset = set_command_header(INS_VALIDATE, 0x03, static_cast<unsigned char>(k & 0xff));
    send_buffer[offset++] = 0x80;
    std::memcpy(send_buffer + offset, blob.data() + pos, 32);
    offset += 32;
    pos += 32;
    LEDGER_FINISH();
    exchange();
  }

  offset = set_command_header(INS_VALIDATE, 0x03, static_cast<unsigned char>((outputs_size + 1) & 0xff));
  send_buffer[offset++] = 0x00;
  LEDGER_PUT(hashes[0]);
  LEDGER_PUT(hashes[2]);
  LEDGER_FINISH();
  exchange();
  std::memcpy(prehash.bytes, recv_buffer, 32);
  return true;
}

bool device_ledger::mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                                  rct::key& rvII) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_MLSAG, 0x01);
  LEDGER_PUT(H);
  send_secret(xx.bytes, offset);
  LEDGER_FINISH();
  exchange();
  offset = 0;
  receive_secret(a.bytes, offset);
  for (rct::key* out : {&aG, &aHP, &rvII}) {
    std::memcpy(out->bytes, recv_buffer + offset, 32);
    offset += 32;
  }
  return true;
}

// Sends the same command as the other overload but without H and xx, and reads back just a and aG.
bool device_ledger::mlsag_prepare(rct::key& a, rct::key& aG) {
  command_guard guard(*this);
  send_simple(INS_MLSAG, 0x01);
  int offset = 0;
  receive_secret(a.bytes, offset);
  std::memcpy(aG.bytes, recv_buffer + offset, 32);
  return true;
}

bool device_ledger::mlsag_hash(const rct::keyV& long_message, rct::key& c) {
  command_guard guard(*this);
  // With no keys the loop would send nothing, and the copy below it would return bytes of an
  // earlier reply.
  if (long_message.empty()) return false;
  for (std::size_t i = 0; i < long_message.size(); ++i) {
    int offset = set_command_header(INS_MLSAG, 0x02, static_cast<unsigned char>((i + 1) & 0xff));
    send_buffer[offset++] = i + 1 < long_message.size() ? 0x80 : 0x00;
    LEDGER_PUT(long_message[i]);
    LEDGER_FINISH();
    exchange();
  }
  std::memcpy(c.bytes, recv_buffer, 32);
  return true;
}

// The same stream as mlsag_hash under INS_CLSAG: three keys make three packets flagged 0x80, 0x80
// and 0x00, and the hash is taken from the third reply.
bool device_ledger::clsag_hash(const rct::keyV& data, rct::key& hash) {
  command_guard guard(*this);
  if (data.empty()) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    int offset = set_command_header(INS_CLSAG, 0x02, static_cast<unsigned char>((i + 1) & 0xff));
    send_buffer[offset++] = i + 1 < data.size() ? 0x80 : 0x00;
    LEDGER_PUT(data[i]);
    LEDGER_FINISH();
    exchange();
  }
  std::memcpy(hash.bytes, recv_buffer, 32);
  return true;
}

bool device_ledger::mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                               std::size_t dsRows, rct::keyV& ss) {
  command_guard guard(*this);
  // Tested before anything is sent, because the loops index xx, alpha and ss up to rows. ss is
  // written in place, so the caller must have sized it.
  if (rows < dsRows) detail::fail("dsRows greater than rows");
  if (xx.size() != rows) detail::fail("xx size does not match rows");
  if (alpha.size() != rows) detail::fail("alpha size does not match rows");
  if (ss.size() != rows) detail::fail("ss size does not match rows");
  for (std::size_t j = 0; j < dsRows; ++j) {
    int offset = set_command_header(INS_MLSAG, 0x03, static_cast<unsigned char>((j + 1) & 0xff));
    // Here 0x80 marks the last row, the opposite of the hash streams, where it means that more
    // follows.
    send_buffer[offset++] = j + 1 == dsRows ? 0x80 : 0x00;
    send_secret(xx[j].bytes, offset);
    send_secret(alpha[j].bytes, offset);
    LEDGER_FINISH();
    exchange();
    std::memcpy(ss[j].bytes, recv_buffer, 32);
  }
  // Rows from dsRows on are computed on the host as alpha - c * xx modulo the group order: c = 2,
  // xx = 3 and alpha = 10 give 4. c is used just here and is not sent to the device.
  for (std::size_t j = dsRows; j < rows; ++j) sc_mulsub(ss[j].bytes, c.bytes, xx[j].bytes, alpha[j].bytes);
  return true;
}

bool device_ledger::clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                                  rct::key& a, rct::key& aG, rct::key& aH) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_CLSAG, 0x01);
  send_secret(p.bytes, offset);
  LEDGER_PUT(z);
  LEDGER_PUT(H);
  LEDGER_FINISH();
  exchange();
  offset = 0;
  receive_secret(a.bytes, offset);
  for (rct::key* out : {&aG, &aH, &I, &D}) {
    std::memcpy(out->bytes, recv_buffer + offset, 32);
    offset += 32;
  }
  return true;
}

bool device_ledger::clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                               const rct::key& mu_P, const rct::key& mu_C, rct::key& s) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_CLSAG, 0x03);
  send_secret(a.bytes, offset);
  send_secret(p.bytes, offset);
  LEDGER_PUT(z);
  LEDGER_PUT(mu_P);
  LEDGER_PUT(mu_C);
  LEDGER_FINISH();
  exchange();
  std::memcpy(s.bytes, recv_buffer, 32);
  return true;
}

}  // namespace ledger
}  // namespace hw
