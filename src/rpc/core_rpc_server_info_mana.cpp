// Mana receipts of external RandomX miners: binding a template, checking and
// submitting receipts, and the state of the receipt gate at the tip.

#include <cstdint>
#include <ctime>
#include <string>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/core_rpc_server_info_intake.h"
#include "tesso/span.h"

namespace cryptonote {

using namespace rpc_helpers;

namespace {

// Answers the mana receipt requests of external miners and reports the receipt gate at the tip.
// on_zeld_mana picks its path by the action string: bind ties a mining template to a payee, while
// check and submit both verify a receipt. A submitted receipt that is still waiting also goes into
// the process-wide registry, keyed by the current tip. Both handlers test readiness and the chain
// type first, then do their database reads under one read guard, so height, tip hash and gate
// belong together.
constexpr std::size_t max_template_hex = 67108864;
constexpr std::size_t receipt_hex = 328;  // 164 bytes

}  // namespace

// The function-local static is built on first use, and C++ makes that initialization thread-safe.
// Its lifetime is the process, so the digests taken for a tip are shared by every caller.
mana_receipt_intake& mana_receipt_intake::process() {
  static mana_receipt_intake intake;
  return intake;
}

// A false return goes with a filled error, a true return with a filled res. BUSY is a true return,
// so callers must read status and not the return value alone.
bool core_rpc_server::on_zeld_mana(const COMMAND_RPC_ZELD_MANA::request_t& req, COMMAND_RPC_ZELD_MANA::response_t& res,
                                   tesso::json_rpc::error& error, const connection_context*) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  const network_type net = m_core.get_network_type();
  if (!htp_chain(net)) return fail(error, -13, "ZELD HTP chain required");

  Blockchain& chain = m_core.get_blockchain();
  BlockchainDB& db = chain.get_db();
  db_rtxn_guard rtxn(&db);
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));

  if (req.action == "bind") {
    const char* invalid = "Invalid ZELD RandomX mining template";
    // The length is tested before anything is decoded, so an oversized request costs no decoding.
    // The limit counts hex characters: 67108864 of them stand for 33554432 bytes.
    if (req.block_blob.size() > max_template_hex || req.units == 0) return fail(error, -1, invalid);
    address_parse_info payee{};
    // Only a plain address can be bound; subaddresses and addresses with an embedded payment id
    // are turned away.
    if (!get_account_address_from_str(payee, net, req.address) || payee.is_subaddress || payee.has_payment_id)
      return fail(error, -1, invalid);
    std::string blob;
    if (!tesso::from_hex::to_string(blob, req.block_blob) || !m_core.check_incoming_block_size(blob))
      return fail(error, -1, invalid);
    block tmpl;
    // Serializing the parsed block again must give the same bytes. This refuses a blob that parses
    // but is encoded differently from what this node would write, so the blob returned later
    // cannot differ for that reason.
    if (!parse_and_validate_block_from_blob(blob, tmpl) || block_to_blob(tmpl) != blob) return fail(error, -1, invalid);

    const std::uint8_t current = chain.get_ideal_hard_fork_version();
    // db.height() counts the blocks, so it is also the next height. With 100 blocks stored this
    // asks for the version at height 102, the third height after the tip.
    const std::uint8_t next = chain.get_ideal_hard_fork_version(db.height() + 2);
    std::string prefix;
    crypto::hash digest{};
    block portable;
    if (!zeld_htp::bind_mana_job(tmpl, db, payee.address, req.units, req.salt, now, next, current, prefix, digest,
                                 portable))
      return fail(error, -1, invalid);
    res.prefix = hex_of(prefix);
    // Serialized after the bind call, so the answer carries tmpl as that call left it, not the
    // text of the request.
    res.block_blob = hex_of(block_to_blob(tmpl));
    res.portable_template = hex_of(block_to_blob(portable));
    res.digest = hex_of(digest);
    res.state = "bound";
    res.status = "OK";
    return true;
  }

  if (req.action == "check" || req.action == "submit") {
    const char* invalid = "Invalid or expired ZELD RandomX receipt";
    std::string receipt;
    if (req.receipt.size() != receipt_hex || !tesso::from_hex::to_string(receipt, req.receipt))
      return fail(error, -1, invalid);
    std::string state;
    crypto::hash claim{};
    if (!zeld_htp::check_mana_receipt(db, receipt, now, state, claim)) return fail(error, -1, invalid);
    res.state = state;
    res.digest = hex_of(claim);
    // Only submit writes to the registry, and only for these two states. For any other state
    // submit answers exactly as check does.
    if (req.action == "submit" && (state == "pending" || state == "gate_closed")) {
      const std::uint64_t height = db.height();
      // The test for zero keeps height - 1 from wrapping around on an empty database.
      const crypto::hash tip = height ? db.get_block_hash_from_height(height - 1) : crypto::hash{};
      switch (mana_receipt_intake::process().add(tip, res.digest)) {
        case mana_receipt_intake::outcome::duplicate:
          // A repeat is not an error: status stays OK and only the state tells the miner. The
          // registry looks for the digest before it looks at its size, so a known digest gets this
          // answer even when the registry is full.
          res.state = "duplicate";
          break;
        case mana_receipt_intake::outcome::full:
          return fail(error, -1, "Receipt intake full for this tip");
        case mana_receipt_intake::outcome::registered:
          break;
      }
    }
    res.status = "OK";
    return true;
  }

  return fail(error, -1, "Unknown ZELD mana operation");
}

bool core_rpc_server::on_get_zeld_mana_gate(const COMMAND_RPC_GET_ZELD_MANA_GATE::request_t&,
                                            COMMAND_RPC_GET_ZELD_MANA_GATE::response_t& res,
                                            tesso::json_rpc::error& error, const connection_context*) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!htp_chain(m_core.get_network_type())) return fail(error, -13, "This operation requires a ZELD HTP chain");
  BlockchainDB& db = m_core.get_blockchain().get_db();
  db_rtxn_guard rtxn(&db);
  const std::uint64_t height = db.height();
  // Must come before the subtraction below, which would wrap for an empty chain.
  if (height == 0) return fail(error, -7, "ZELD tip unavailable");
  const crypto::hash tip = db.get_block_hash_from_height(height - 1);
  zeld_htp::mana_gate gate;
  if (!zeld_htp::read_mana_gate(db, tip, gate)) return fail(error, -7, "Incomplete ZELD round");
  res.anchor = hex_of(tip);
  // The height of the anchor block itself, one less than the block count: 100 blocks give 99.
  res.height = height - 1;
  res.threshold = COMMAND_RPC_GET_ZELD_MANA_GATE::receipt_threshold;
  res.difficulty = gate.difficulty;
  res.samples = gate.samples;
  res.open = gate.open;
  res.chain_time = gate.chain_time;
  res.last_round_chain_time = gate.last_round_chain_time;
  res.last_round_mask = gate.last_round_mask;
  res.last_round_reduction = gate.last_round_reduction;
  res.next_round_reduction = gate.next_round_reduction;
  res.month_used = gate.month_used;
  res.cycle_used = gate.cycle_used;
  res.released = gate.released;
  res.cycle_month = gate.cycle_month;
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
