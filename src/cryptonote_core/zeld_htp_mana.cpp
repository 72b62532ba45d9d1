// Mana jobs and receipts, and the payout outputs they earn in a coinbase.

#include <cstring>

#include <boost/variant/get.hpp>

#include "crypto/crypto.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp_detail.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {

constexpr char job_magic[4] = {'Z', 'M', 'B', '2'};
constexpr char receipt_magic[4] = {'Z', 'M', 'R', '2'};
constexpr char pay_domain[] = "ZELD-MANA-PAY/2";

uint64_t read_le64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace

bool read_address(const std::string& bytes, std::size_t offset, cryptonote::account_public_address& address) {
  if (offset > bytes.size() || bytes.size() - offset < 64) return false;
  std::memcpy(&address.spend_public_key, bytes.data() + offset, 32);
  std::memcpy(&address.view_public_key, bytes.data() + offset + 32, 32);
  return crypto::crypto_ops::check_key(address.spend_public_key) &&
         crypto::crypto_ops::check_key(address.view_public_key);
}

void append_le(std::string& bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

bool derive_out(const std::string& seed, const cryptonote::account_public_address& address, uint64_t index,
                uint64_t amount, crypto::public_key& tx_public_key, cryptonote::tx_out& out) {
  // Locked and wiped on every return path.
  crypto::secret_key s;
  crypto::hash_to_scalar(seed.data(), seed.size(), s);
  if (!crypto::crypto_ops::secret_key_to_public_key(s, tx_public_key)) return false;
  crypto::key_derivation derivation;
  if (!crypto::crypto_ops::generate_key_derivation(address.view_public_key, s, derivation)) return false;
  crypto::public_key key;
  if (!crypto::crypto_ops::derive_public_key(derivation, index, address.spend_public_key, key)) return false;
  crypto::view_tag tag;
  crypto::crypto_ops::derive_view_tag(derivation, index, tag);
  cryptonote::set_tx_out(amount, key, true, tag, out);
  return true;
}

uint64_t job_units(const std::string& job) { return read_le64(job.data() + 68); }

bool valid_job(const std::string& job) {
  if (job.size() != job_size || std::memcmp(job.data(), job_magic, 4) != 0) return false;
  if (job_units(job) == 0) return false;
  cryptonote::account_public_address address;
  return read_address(job, 4, address);
}

bool read_claim(const std::string& record, Claim& claim) {
  if (record.size() != receipt_size || std::memcmp(record.data(), receipt_magic, 4) != 0) return false;
  claim.raw = record;
  std::memcpy(claim.anchor.data, record.data() + 4, 32);
  claim.timestamp = read_le64(record.data() + 36);
  claim.job = record.substr(44, job_size);
  claim.nonce = 0;
  for (int i = 3; i >= 0; --i) claim.nonce = (claim.nonce << 8) | static_cast<uint8_t>(record[160 + i]);
  return valid_job(claim.job);
}

bool collect_claims(const cryptonote::block& b, std::vector<std::string>& receipts) {
  std::vector<tx_extra_field> fields;
  if (!parse_tx_extra(b.miner_tx.extra, fields)) return false;
  const std::string* previous = nullptr;
  std::size_t collected = 0;
  for (const tx_extra_field& field : fields) {
    const tx_extra_nonce* nonce = boost::get<tx_extra_nonce>(&field);
    if (nonce == nullptr || nonce->nonce.size() < 4 || std::memcmp(nonce->nonce.data(), receipt_magic, 4) != 0)
      continue;
    if (nonce->nonce.size() != receipt_size || collected == max_receipts) return false;
    if (previous != nullptr && !(*previous < nonce->nonce)) return false;
    receipts.push_back(nonce->nonce);
    previous = &nonce->nonce;
    ++collected;
  }
  return true;
}

bool apply_outputs(cryptonote::block& b, const Payouts& payouts, const crypto::hash& anchor, bool append,
                   std::string* why) {
  cryptonote::transaction& tx = b.miner_tx;
  const std::size_t expected = append ? 1 : payouts.size() + 1;
  if (tx.vout.size() != expected)
    return refuse(why,
                  "the coinbase has " + std::to_string(tx.vout.size()) + " outputs, not " + std::to_string(expected));
  if (payouts.empty()) return true;
  if (tx.vin.size() != 1) return refuse(why, "the coinbase has no single input");
  const cryptonote::txin_gen* gen = boost::get<cryptonote::txin_gen>(&tx.vin[0]);
  if (gen == nullptr) return refuse(why, "the coinbase input is no generation input");
  const crypto::public_key r = get_tx_pub_key_from_extra(tx);
  if (!crypto::crypto_ops::check_key(r)) return refuse(why, "the coinbase has no valid transaction key");

  std::vector<crypto::public_key> keys{r};
  std::vector<cryptonote::tx_out> derived;
  for (const auto& [payee, amount] : payouts) {
    std::string seed(pay_domain, sizeof pay_domain - 1);
    seed.append(anchor.data, 32);
    seed += payee;
    seed.append(reinterpret_cast<const char*>(&r), 32);
    append_le(seed, gen->height);
    cryptonote::account_public_address address;
    const uint64_t index = keys.size();
    const std::string output = "payout output " + std::to_string(index);
    if (payee.size() != 64 || !read_address(payee, 0, address)) return refuse(why, output + " has no valid payee");
    crypto::public_key p;
    cryptonote::tx_out out;
    if (!derive_out(seed, address, index, amount, p, out)) return refuse(why, output + " cannot be derived");
    keys.push_back(p);
    if (append) {
      derived.push_back(out);
      continue;
    }
    const cryptonote::tx_out& have = tx.vout[index];
    const auto* tagged = boost::get<cryptonote::txout_to_tagged_key>(&have.target);
    const auto& want = boost::get<cryptonote::txout_to_tagged_key>(out.target);
    if (tagged == nullptr || have.amount != amount || tagged->key != want.key || tagged->view_tag != want.view_tag)
      return refuse(why, output + " (amount " + std::to_string(have.amount) + ") is not the derived one (amount " +
                             std::to_string(amount) + ")");
  }

  if (!append) {
    if (get_additional_tx_pub_keys_from_extra(tx) != keys)
      return refuse(why, "the coinbase's additional keys are not the payouts' keys");
    return true;
  }
  // Nothing changes on a refused coinbase.
  if (!get_additional_tx_pub_keys_from_extra(tx).empty())
    return refuse(why, "the coinbase already has additional keys");
  if (!add_additional_tx_pub_keys_to_extra(tx.extra, keys)) return refuse(why, "the payout keys do not fit the extra");
  tx.vout.insert(tx.vout.end(), derived.begin(), derived.end());
  tx.invalidate_hashes();
  b.invalidate_hashes();
  return true;
}

}  // namespace detail

uint64_t verified_mana_amount(const cryptonote::block& b) {
  if (b.miner_tx.vout.size() <= 1) return 0;
  std::vector<std::string> receipts;
  if (!detail::collect_claims(b, receipts) || receipts.empty()) return 0;
  uint64_t sum = 0;
  for (std::size_t i = 1; i < b.miner_tx.vout.size(); ++i) {
    const uint64_t amount = b.miner_tx.vout[i].amount;
    // A wrapped sum would allow a smaller amount than the outputs pay; allow nothing instead.
    if (amount > UINT64_MAX - sum) return 0;
    sum += amount;
  }
  return sum;
}

}  // namespace zeld_htp
}  // namespace cryptonote
