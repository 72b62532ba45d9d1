// The records the core reads from outside bytes: a block's member tag and
// mana receipts in its coinbase extra, the tags of a round's members, a mana
// receipt or job as a miner submits it, and the signed update notice from its
// file or a peer. Any bytes are refused or read without a crash, and what
// reads must agree with the node's own writers: member tags written back from
// what was read give the same extra fields (and a round the same block ids),
// a receipt is its fields again and its job builds its portable template, and
// a notice that verifies is the one its fields sign to (Ed25519 signs
// deterministically).
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_records.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/drav_update_notice.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "quiet_logs.h"

namespace {

namespace htp = cryptonote::zeld_htp;

void check(bool ok) {
  if (!ok) std::abort();
}

// A file in memory, named by a path the node's own file reads open.
struct memory_file {
  int fd = ::memfd_create("fuzz_core_records", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  memory_file() { check(fd >= 0); }
  void write(const void* data, std::size_t size) const {
    check(::ftruncate(fd, 0) == 0);
    check(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  }
};

std::array<std::uint8_t, 32> notice_public_key() {
  const auto& priv = core_records::notice_private_key;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv.data(), priv.size()), &EVP_PKEY_free);
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  check(key && EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) == 1 && len == pub.size());
  return pub;
}

struct notice_files {
  std::array<std::uint8_t, 32> public_key = notice_public_key();
  memory_file key, notice;
  notice_files() { key.write(public_key.data(), public_key.size()); }
  cryptonote::drav_notice_seam::settings settings() const {
    cryptonote::drav_notice_seam::settings s;
    s.public_key_path = key.path;
    s.notice_path = notice.path;
    s.unix_now = [] { return core_records::notice_now; };
    s.steady_now = [] { return std::chrono::steady_clock::time_point{}; };
    return s;
  }
};

const notice_files& files() {
  static const notice_files f;
  return f;
}

// Writes the tag back from what was read, at the member's place in a round of
// its lane mask, onto the extra before the tag: it must give the input again.
void tag_round_trip(const cryptonote::block& b) {
  htp::detail::Member m;
  const bool read = htp::detail::parse_member(b, m);
  uint32_t index = 0, members = 0;
  check(read == htp::block_round_position(b, index, members));
  check(read == (*htp::block_algorithm(b) != '\0'));
  if (!read) return;
  check(htp::block_proof_timestamp(b) == m.proof_timestamp);
  // The chain's median time comes from such timestamps, any 64-bit value.
  const uint32_t reduction = htp::holiday_reduction(m.proof_timestamp);
  check(reduction == 0 || reduction == 18 || reduction == 25 || reduction == 30);
  const std::vector<uint8_t>& extra = b.miner_tx.extra;
  check(m.tag_offset + htp::detail::member_field_size == extra.size());

  htp::detail::Round round;
  round.lane_mask = m.lane_mask;
  round.proofs[m.lane] = htp::detail::Proof{m.proof_timestamp, m.nonce, m.extra_nonce};
  std::vector<cryptonote::block> blocks(members);
  blocks[index].miner_tx.extra.assign(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(m.tag_offset));
  check(htp::detail::attach_mining_proofs(blocks, round));
  check(blocks[index].miner_tx.extra == extra);
}

// A claim whose job is valid always has a portable template, the block its
// miner mines: the job's payee keys are on the curve.
void check_claim(const std::string& record) {
  htp::detail::Claim claim;
  if (!htp::detail::read_claim(record, claim)) return;
  check(claim.raw == record && htp::detail::valid_job(claim.job));
  // Every byte of a receipt belongs to one of its fields.
  std::string fields = "ZMR2" + std::string(claim.anchor.data, sizeof claim.anchor.data);
  htp::detail::append_le(fields, claim.timestamp);
  fields += claim.job;
  for (int i = 0; i < 4; ++i) fields.push_back(static_cast<char>(claim.nonce >> (8 * i)));
  check(fields == record);
  cryptonote::block portable;
  check(htp::detail::portable_template(claim.anchor, 200, claim.timestamp, claim.job, portable));
}

void coinbase_extra(const std::uint8_t* data, std::size_t size) {
  cryptonote::block b;
  b.nonce = 0;
  b.miner_tx.extra.assign(data, data + size);
  // A mana coinbase pays its claims after the block's own output.
  b.miner_tx.vout.resize(2);
  b.miner_tx.vout[0].amount = 1;
  b.miner_tx.vout[1].amount = 2;
  tag_round_trip(b);

  std::vector<std::string> receipts;
  const bool collected = htp::detail::collect_claims(b, receipts);
  check(htp::verified_mana_amount(b) == (collected && !receipts.empty() ? 2 : 0));
  for (const std::string& r : receipts) check_claim(r);
}

void mana_record(const std::uint8_t* data, std::size_t size) {
  const std::string record(reinterpret_cast<const char*>(data), size);
  check_claim(record);
  if (htp::detail::valid_job(record)) {
    cryptonote::block portable;
    check(htp::detail::portable_template(crypto::hash{}, 200, 1'700'000'000, record, portable));
  }
}

void update_notice(const std::uint8_t* data, std::size_t size) {
  const notice_files& f = files();
  cryptonote::drav_update_notice notice{};
  std::memcpy(notice.data(), data, std::min(size, notice.size()));
  cryptonote::drav_notice_fields fields{};
  const bool valid = size == notice.size() &&
                     cryptonote::verify_drav_update_notice(notice, core_records::notice_now, f.public_key, fields);
  if (valid) {
    cryptonote::drav_update_notice resigned{};
    check(cryptonote::sign_drav_update_notice(fields, core_records::notice_private_key, resigned));
    check(resigned == notice);
  }
  const cryptonote::drav_update_notice none{};
  f.notice.write(data, size);
  // From the notice file, of any length.
  {
    cryptonote::drav_notice_holder holder(f.settings());
    check(holder.current() == (valid ? notice : none));
  }
  // From a peer, which sends exactly the notice's bytes.
  if (size == notice.size()) {
    f.notice.write(nullptr, 0);
    cryptonote::drav_notice_holder holder(f.settings());
    holder.receive(notice, cryptonote::drav_notice_version - 1);
    check(holder.current() == (valid ? notice : none));
  }
}

// The members of a round, chained by id at one timestamp, so that only their
// tags decide whether it decodes.
void round_extras(const std::uint8_t* data, std::size_t size) {
  std::vector<cryptonote::block> blocks;
  std::size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    std::size_t len = size - at;
    if (k < 2 && len >= 2) {
      len = std::min<std::size_t>(data[at] | (std::size_t{data[at + 1]} << 8), len - 2);
      at += 2;
    }
    if (k == 2 && at == size) break;
    cryptonote::block b;
    b.timestamp = 1'700'000'000;
    b.miner_tx.extra.assign(data + at, data + at + len);
    if (!blocks.empty()) b.prev_id = cryptonote::get_block_hash(blocks.back());
    blocks.push_back(std::move(b));
    at += len;
  }
  htp::detail::Round round;
  std::vector<htp::detail::Member> members;
  std::string why;
  const bool decoded = htp::detail::decode_round(blocks, round, members, &why);
  check(decoded ? members.size() == blocks.size() : !why.empty());
  // The log's lines for a round read the tags again.
  if (decoded)
    htp::accepted_round_line(blocks, 2, 1'699'999'990);
  else
    htp::refused_round_line(blocks, 2, why);
  if (!decoded) return;

  std::vector<cryptonote::block> written(blocks.size());
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::vector<uint8_t>& extra = blocks[k].miner_tx.extra;
    written[k].timestamp = blocks[k].timestamp;
    written[k].miner_tx.extra.assign(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(members[k].tag_offset));
  }
  check(htp::detail::attach_mining_proofs(written, round));
  for (std::size_t k = 0; k < blocks.size(); ++k)
    check(written[k].miner_tx.extra == blocks[k].miner_tx.extra &&
          cryptonote::get_block_hash(written[k]) == cryptonote::get_block_hash(blocks[k]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case core_records::coinbase_extra:
      coinbase_extra(data + 1, size - 1);
      break;
    case core_records::mana_record:
      mana_record(data + 1, size - 1);
      break;
    case core_records::update_notice:
      update_notice(data + 1, size - 1);
      break;
    default:
      round_extras(data + 1, size - 1);
      break;
  }
  return 0;
}
