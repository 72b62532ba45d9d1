#include "cryptonote_basic/address_text.h"

#include <cstring>
#include <string>

#include "cryptonote_basic/base58.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

std::uint8_t byte_sum(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += b[i];
  return static_cast<std::uint8_t>(sum);
}

std::string address_blob(const account_public_address& adr) {
  std::string blob(sizeof adr.spend_public_key + sizeof adr.view_public_key, '\0');
  std::memcpy(&blob[0], &adr.spend_public_key, sizeof adr.spend_public_key);
  std::memcpy(&blob[sizeof adr.spend_public_key], &adr.view_public_key, sizeof adr.view_public_key);
  return blob;
}

void read_address_blob(const char* p, account_public_address& adr) {
  std::memcpy(&adr.spend_public_key, p, sizeof adr.spend_public_key);
  std::memcpy(&adr.view_public_key, p + sizeof adr.spend_public_key, sizeof adr.view_public_key);
}

constexpr std::size_t address_blob_size = 64;
constexpr std::size_t hex_address_text_size = 2 * sizeof(public_address_outer_blob);

}  // namespace

std::uint8_t get_account_address_checksum(const public_address_outer_blob& bl) { return byte_sum(&bl, sizeof(bl) - 1); }

std::uint8_t get_account_integrated_address_checksum(const public_integrated_address_outer_blob& bl) {
  return byte_sum(&bl, sizeof(bl) - 1);
}

std::string get_account_address_as_str(network_type nettype, bool subaddress, const account_public_address& adr) {
  const network_config& cfg = get_config(nettype);
  return tools::base58::encode_addr(subaddress ? cfg.subaddress_prefix : cfg.address_prefix, address_blob(adr));
}

std::string get_account_integrated_address_as_str(network_type nettype, const account_public_address& adr,
                                                  const crypto::hash8& payment_id) {
  std::string payload = address_blob(adr);
  payload.append(payment_id.data, sizeof payment_id.data);
  return tools::base58::encode_addr(get_config(nettype).integrated_address_prefix, payload);
}

bool get_account_address_from_str(address_parse_info& info, network_type nettype, const std::string& str) {
  const network_config& cfg = get_config(nettype);
  const std::uint64_t address_prefix = cfg.address_prefix;
  const std::uint64_t integrated_address_prefix = cfg.integrated_address_prefix;
  const std::uint64_t subaddress_prefix = cfg.subaddress_prefix;

  if (str.size() == hex_address_text_size) {
    // The older hex form: its keys are taken as they are, as they always were.
    std::string buff;
    if (!tesso::from_hex::to_string(buff, str) || buff.size() != sizeof(public_address_outer_blob)) return false;
    public_address_outer_blob blob;
    std::memcpy(&blob, buff.data(), sizeof blob);
    if (blob.m_ver > 0) {
      MINFO("Unknown version of public address: " << static_cast<unsigned>(blob.m_ver) << ", expected " << 0);
      return false;
    }
    if (blob.check_sum != get_account_address_checksum(blob)) {
      MINFO("Wrong public address checksum");
      return false;
    }
    info.address = blob.m_address;
    info.is_subaddress = false;
    info.has_payment_id = false;
    return true;
  }

  std::uint64_t prefix = 0;
  std::string data;
  if (!tools::base58::decode_addr(str, prefix, data)) {
    MDEBUG("Invalid address format");
    return false;
  }

  if (prefix == integrated_address_prefix) {
    info.is_subaddress = false;
    info.has_payment_id = true;
  } else if (prefix == address_prefix) {
    info.is_subaddress = false;
    info.has_payment_id = false;
  } else if (prefix == subaddress_prefix) {
    info.is_subaddress = true;
    info.has_payment_id = false;
  } else {
    MINFO("Wrong address prefix: " << prefix << ", expected " << address_prefix << " or " << integrated_address_prefix
                                   << " or " << subaddress_prefix);
    return false;
  }

  const std::size_t expected = address_blob_size + (info.has_payment_id ? sizeof info.payment_id.data : 0);
  if (data.size() != expected) {
    MINFO("Account public address keys can't be parsed");
    return false;
  }
  read_address_blob(data.data(), info.address);
  if (info.has_payment_id)
    std::memcpy(info.payment_id.data, data.data() + address_blob_size, sizeof info.payment_id.data);

  if (!crypto::crypto_ops::check_key(info.address.spend_public_key) ||
      !crypto::crypto_ops::check_key(info.address.view_public_key)) {
    MINFO("Failed to validate address keys");
    return false;
  }
  return true;
}

bool get_account_address_from_str_or_url(address_parse_info& info, network_type nettype, const std::string& str,
                                         const tools::dns_utils::address_confirmer& confirm,
                                         const tools::dns_utils::txt_lookup& lookup) {
  if (get_account_address_from_str(info, nettype, str)) return true;
  bool dnssec_valid = false;
  const std::string address = tools::dns_utils::get_account_address_as_str_from_url(str, dnssec_valid, confirm, lookup);
  return !address.empty() && get_account_address_from_str(info, nettype, address);
}

}  // namespace cryptonote

bool parse_hash256(const std::string& str_hash, crypto::hash& hash) {
  std::string buf;
  if (!tesso::from_hex::to_string(buf, str_hash) || buf.size() != sizeof(crypto::hash)) {
    MCERROR("cn", "invalid hash format: " << str_hash);
    return false;
  }
  std::memcpy(hash.data, buf.data(), sizeof hash.data);
  return true;
}
