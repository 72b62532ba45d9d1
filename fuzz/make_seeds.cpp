// Writes the seeds that come from the tests' sample builders into corpus/:
//   fuzz_make_seeds <fuzz/corpus>
// The seeds of the text parsers are written by hand, beside them.
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/version.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db_lmdb/old_store.h"
#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"
#include "common/platform/service_control.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_boost_serialization.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/drav_update_notice.h"
#include "cryptonote_core/mana_samples.h"
#include "net/i2p_address.h"
#include "net/net_peerlist_boost_serialization.h"
#include "net/tor_address.h"
#include "p2p/net_peerlist.h"
#include "p2p/p2p_protocol_defs.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/json_object.h"
#include "serialization/portable_binary_archive.h"
#include "tesso/storages/portable_storage.h"
#include "tesso/hex.h"
#include "core_records.h"

// The lists as an older node recorded them in the native binary form.
struct native_peer_lists {
  // Borrowed, not owned: the lists must outlive the wrapper, as they do in peer_state, where both
  // are locals.
  const nodetool::peerlist_types* lists;
};
// Boost writes this number into the archive with the object, ahead of what serialize puts out, so
// a reader sees version 6. The declaration has to come before the first use of the type in an
// archive.
BOOST_CLASS_VERSION(native_peer_lists, 6)
namespace boost {
namespace serialization {
// Works for saving archives only, since it uses << throughout. The layout is white, gray, anchor,
// each a 64-bit count followed by that many entries; a change to the order or the count's width
// changes the form the seed stands for.
template <class Archive>
void serialize(Archive& a, native_peer_lists& v, const unsigned int) {
  for (const auto* list : {&v.lists->white, &v.lists->gray}) {
    std::uint64_t count = list->size();
    a << count;
    for (const auto& e : *list) a << e;
  }
  // Anchor entries are of another type than white and gray ones, so this list cannot join the loop
  // above.
  std::uint64_t count = v.lists->anchor.size();
  a << count;
  for (const auto& e : v.lists->anchor) a << e;
}
}  // namespace serialization
}  // namespace boost

namespace {
// Set once by main before the first put, which builds every path from it.
std::string root;

// Replaces a file of the same name, so running the program again refreshes the seeds. The target's
// directory must exist already, because ofstream creates none; a failure is printed and the run
// goes on with the next seed.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::ofstream out(root + "/" + target + "/" + name, std::ios::binary);
  // The size is passed explicitly because seeds contain zero bytes, which a C string write would
  // stop at.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
}

// The length comes from the stream, as its bytes are not treated as a zero-terminated string.
template <typename T>
std::string json_of(const T& v) {
  tesso::byte_stream out;
  cryptonote::json::writer w{out};
  cryptonote::json::toJsonValue(w, v);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Gives one object to three targets under one name: its blob, its JSON and its Boost archive. The
// type therefore needs all three writers.
template <typename T>
void chain_object(const std::string& name, const T& v) {
  put("chain_blobs", name, samples::write(v));
  put("chain_json", name, json_of(v));
  std::ostringstream os;
  // The no_header flag leaves out the archive's signature and version, which must match the first
  // byte put in front below.
  boost::archive::portable_binary_oarchive oa(os, boost::archive::no_header);
  oa << v;
  // The count and character constructor is needed for the zero byte: a "\0" literal would convert
  // to an empty string and the selector would be lost.
  put("portable_block", name, std::string(1, '\0') + os.str());  // even first byte: no archive header
}
// A P2P body behind the byte that picks its message in fuzz_p2p_messages.
template <typename T>
void p2p_message(const std::string& name, std::uint8_t selector, const T& msg) {
  // The selector is one byte in front of the serialized body and is not part of it, so it must
  // agree with the message type passed as T.
  tesso::byte_slice blob;
  tesso::serialization::store_t_to_binary(msg, blob);
  put("p2p_messages", name,
      std::string(1, static_cast<char>(selector)) +
          std::string(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

void p2p_messages(samples::maker& m) {
  nodetool::COMMAND_HANDSHAKE::response hs;
  hs.node_data.my_port = 18080;
  hs.node_data.peer_id = 0x1122334455667788ull;
  hs.node_data.rpc_port = 18081;
  hs.payload_data.current_height = 100;
  hs.payload_data.top_version = 16;
  hs.payload_data.update_notice.fill(1);
  nodetool::peerlist_entry v4{};
  v4.adr = tesso::net_utils::ipv4_network_address{0x0100007f, 32880};
  v4.id = 1;
  v4.last_seen = 1700000000;
  v4.pruning_seed = 0x181;
  nodetool::peerlist_entry v6{};
  v6.adr = tesso::net_utils::ipv6_network_address{boost::asio::ip::address_v6::loopback(), 28080};
  v6.id = 2;
  nodetool::peerlist_entry tor{};
  // value() throws if the address is refused, so a host text of the wrong shape stops the program
  // instead of giving a poorer seed. The same holds for the I2P address below.
  tor.adr = net::tor_address::make(std::string(56, 'a') + ".onion", 18083).value();
  tor.id = 3;
  nodetool::peerlist_entry i2p{};
  i2p.adr = net::i2p_address::make(std::string(52, 'c') + ".b32.i2p").value();
  i2p.id = 4;
  // One list holds all four address kinds, so a single seed reaches the reading of each.
  hs.local_peerlist_new = {v4, v6, tor, i2p};
  nodetool::COMMAND_HANDSHAKE::request hs_req;
  // The request reuses the response's node and payload data; the peer list goes into the response
  // only.
  hs_req.node_data = hs.node_data;
  hs_req.payload_data = hs.payload_data;
  p2p_message("handshake_request", 0, hs_req);
  p2p_message("handshake_response", 1, hs);
  nodetool::COMMAND_PING::response ping;
  ping.status = "OK";
  ping.peer_id = 5;
  p2p_message("ping_response", 4, ping);

  cryptonote::block_complete_entry unpruned;
  unpruned.block = samples::write(m.block(2));
  unpruned.txs = {{samples::write(m.v1(2, 3)), crypto::hash{}}};
  // The copy keeps the same block and transaction blobs and changes only the pruned flag and the
  // weight, so the objects message below holds an entry of each sort.
  cryptonote::block_complete_entry pruned = unpruned;
  pruned.pruned = true;
  pruned.block_weight = 3000;
  cryptonote::NOTIFY_NEW_TRANSACTIONS::request txs;
  txs.txs = {unpruned.txs[0].blob};
  txs._ = "  ";
  txs.dandelionpp_fluff = false;
  p2p_message("new_transactions", 8, txs);
  cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  objects.blocks = {unpruned, pruned};
  objects.missed_ids = {crypto::hash{}};
  objects.current_blockchain_height = 3;
  p2p_message("response_get_objects", 10, objects);
  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request chain;
  chain.start_height = 1;
  // Two ids go with two weights; keep the lists the same length when adding to either.
  chain.m_block_ids = {crypto::hash{}, crypto::hash{}};
  chain.m_block_weights = {1, 2};
  chain.first_block = unpruned.block;
  p2p_message("response_chain_entry", 12, chain);
  cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX::request missing;
  missing.current_blockchain_height = 3;
  missing.missing_tx_indices = {0, 4};
  p2p_message("request_fluffy_missing_tx", 14, missing);
}
// The service records the registry tests write and read back.
void service_records() {
  platform::service_record r;
  r.name = r.display_name = "DRAV Daemon";
  r.service_type = platform::service_win32_own_process;
  r.start_type = platform::service_demand_start;
  r.error_control = platform::service_error_normal;
  r.account = "LocalSystem";
  r.command_line = "\"/x/tarvikd\" --run-as-service";
  r.status.current_state = platform::service_stopped;
  put("service_record", "installed", platform::format_service_record(r, false));
  // The same record is changed and written again, so name, service type, start type and account
  // carry over from the first seed. The line break, the inner backslash and the one at the very
  // end are there to exercise escaping.
  r.display_name = "line\nbreak and back\\slash\\";
  r.command_line = "\"/opt/my node/tarvikd\" --data-dir \"a\\nb\"";
  r.status.current_state = platform::service_running;
  // The largest 32-bit value, and below a start time of 2 to the 40th, which fits only a wider
  // field.
  r.status.win32_exit_code = 0xffffffffu;
  r.reported_states = {2, 4, 3, 1};
  r.pid = 4242;
  r.process_start = 1ull << 40;
  put("service_record", "running_delete_pending", platform::format_service_record(r, true));
}

// Records of the older store layouts behind the byte that picks their reader
// in fuzz_store_old_records, as the conversion tests write them.
void old_store_records(samples::maker& m) {
  using zeld_test::u64s;
  // One length byte, then the bytes, so a field can hold at most 255: a 32-byte hash becomes 0x20
  // and the hash. Fields are joined with nothing between them, and only these lengths tell where
  // each ends.
  const auto field = [](const std::string& bytes) { return std::string(1, static_cast<char>(bytes.size())) + bytes; };
  // The reader numbers run from 0 to 8 below and must stay in step with the choice the target
  // makes from this byte.
  const auto record = [](std::uint8_t reader, const std::string& bytes) {
    return std::string(1, static_cast<char>(reader)) + bytes;
  };
  // One sample block feeds all the layouts, so their seeds differ in form and not in content. Its
  // weight of 300000 fits 32 bits, which the narrower size record below relies on.
  zeld_test::old_block b;
  b.timestamp = 1700000000;
  b.coins = 17000000000000ull;
  b.weight = 300000;
  b.difficulty = 1000;
  b.hash.data[0] = 0x42;
  b.rct_outputs = 12;
  b.long_term_weight = 290000;
  put("store_old_records", "v0_block_heights", record(0, field(zeld_test::bytes_of(b.hash)) + field(u64s({3}))));
  // The four fields both version 0 table seeds share; each then adds the weight and the timestamp,
  // in that order.
  const std::string tables =
      field(u64s({3})) + field(u64s({b.coins})) + field(u64s({b.difficulty})) + field(zeld_test::bytes_of(b.hash));
  put("store_old_records", "v0_block_tables", record(1, tables + field(u64s({b.weight})) + field(u64s({b.timestamp}))));
  // Differs from the seed before it only in the weight's width, and so in that field's length
  // byte.
  put("store_old_records", "v0_block_tables_u32_size",
      record(1,
             tables + field(zeld_test::u32_value(static_cast<std::uint32_t>(b.weight))) + field(u64s({b.timestamp}))));
  put("store_old_records", "v1_block_info", record(2, zeld_test::old_info_record(1, 3, b)));
  put("store_old_records", "v1_tx", record(3, samples::write(m.v1(2, 3))));
  put("store_old_records", "v1_rct_tx", record(3, samples::write(m.rct(6, 1, 2, 4))));
  // The 5 is a byte of that value, not the digit: string(1, 5) is one character with code 5,
  // standing between the reader byte and the record.
  put("store_old_records", "v2_block_info", record(4, std::string(1, 5) + zeld_test::old_info_record(2, 3, b)));
  put("store_old_records", "v3_block_info", record(5, zeld_test::old_info_record(3, 3, b)));
  // The same record goes to two readers, 6 and 7, so only the first byte differs between these two
  // seeds.
  put("store_old_records", "v4_tail", record(6, zeld_test::old_info_record(4, 3, b)));
  put("store_old_records", "v4_block_info", record(7, zeld_test::old_info_record(4, 3, b)));
  put("store_old_records", "block", record(8, samples::write(m.block(2))));
}

// fuzz_core_records: coinbase extras with member tags, a mana job and receipts
// as the mana tests build them; a receipt and a job alone; notices signed
// with the target's key.
void core_records_seeds() {
  namespace htp = cryptonote::zeld_htp::detail;
  // The forms are 0 to 3, so the target's modulo 4 gives back the very form written here.
  const auto in_form = [](core_records::form f, const std::string& bytes) {
    return std::string(1, static_cast<char>(f)) + bytes;
  };
  const auto extra_of = [](const cryptonote::block& b) {
    return std::string(b.miner_tx.extra.begin(), b.miner_tx.extra.end());
  };
  // A round of `mask` whose member on `lane` first carries `nonces` in its coinbase extra.
  const auto round_of = [](std::vector<std::string> nonces, uint32_t mask, uint32_t lane, uint64_t extra_nonce) {
    // Proofs are indexed by lane, but blocks are packed: only lanes in the mask get one. Mask 5
    // gives two blocks, the first for lane 0 and the second for lane 2.
    htp::Round round;
    round.lane_mask = mask;
    std::vector<cryptonote::block> blocks;
    for (uint32_t l = 0; l < 3; ++l) {
      if (!(mask & (1u << l))) continue;
      // Each lane gets its own proof timestamp and nonce, so mixed-up lanes would show. Lane 2 has
      // extra nonce 0 whatever the caller passes.
      round.proofs[l] = htp::Proof{1700000000 + l, 77 + l, l == 2 ? 0 : extra_nonce};
      blocks.push_back(mana_samples::coinbase_block(l == lane ? nonces : std::vector<std::string>{}));
      // The block timestamp is the same for all members, unlike the proof timestamps, and equals
      // the one the target sets when it rebuilds a round.
      blocks.back().timestamp = 1700000000;
    }
    if (!htp::attach_mining_proofs(blocks, round)) std::fprintf(stderr, "cannot tag a round\n");
    return blocks;
  };
  const auto tagged = [&](std::vector<std::string> nonces, uint32_t mask, uint32_t lane, uint64_t extra_nonce) {
    const auto blocks = round_of(nonces, mask, lane, extra_nonce);
    // Counts the mask's lanes below the wanted one to find its packed place: mask 7 and lane 2
    // give 7 & 3 = 3, two bits, so blocks[2]. The lane must be in the mask, or the index names
    // another member or runs past the end.
    return blocks[static_cast<std::size_t>(__builtin_popcount(mask & ((1u << lane) - 1)))];
  };
  const auto round_extras = [&](const std::vector<cryptonote::block>& blocks) {
    std::string bytes;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::string extra = extra_of(blocks[k]);
      // Only the first two extras get a length, low byte first: 300 bytes are written as 0x2c
      // 0x01. The third is whatever remains, and with two members nothing remains, which the
      // target takes as a round of two. A length must fit 16 bits.
      if (k < 2) {
        bytes.push_back(static_cast<char>(extra.size() & 0xff));
        bytes.push_back(static_cast<char>(extra.size() >> 8));
      }
      bytes += extra;
    }
    return in_form(core_records::round_extras, bytes);
  };
  const mana_samples::Wallet w;
  const std::string job = mana_samples::job_for(w, 5);
  std::string a = mana_samples::receipt_for(job, 1, 9), b = mana_samples::receipt_for(job, 2, 3);
  // Puts the two receipts in ascending byte order, so their order in the coinbase does not depend
  // on how the samples come out.
  if (b < a) std::swap(a, b);
  // Lanes 0 and 1 with no receipts; the extra nonce of 2 to the 40th needs more than 32 bits.
  put("core_records", "sha256d_member", in_form(core_records::coinbase_extra, extra_of(tagged({}, 3, 0, 1ull << 40))));
  put("core_records", "randomx_member_job", in_form(core_records::coinbase_extra, extra_of(tagged({job}, 7, 2, 0))));
  // Mask 5 skips lane 1, so the tag names a round with a gap in its lanes.
  put("core_records", "receipts_member", in_form(core_records::coinbase_extra, extra_of(tagged({a, b}, 5, 0, 12))));
  // Built without round_of, so no mining proof is attached and the extra has receipts but no
  // member tag.
  put("core_records", "receipts_untagged",
      in_form(core_records::coinbase_extra, extra_of(mana_samples::coinbase_block({a, b}, {1000, 20}))));
  put("core_records", "round_of_two", round_extras(round_of({}, 6, 1, 5)));
  put("core_records", "round_of_three", round_extras(round_of({a, b}, 7, 0, 1)));
  put("core_records", "receipt", in_form(core_records::mana_record, a));
  put("core_records", "job", in_form(core_records::mana_record, job));

  const auto notice = [&](const std::string& name, std::uint64_t sequence, std::uint64_t deadline) {
    const cryptonote::drav_notice_fields f{sequence, cryptonote::drav_notice_fork_height, deadline,
                                           cryptonote::drav_notice_version};
    cryptonote::drav_update_notice n{};
    // A refusal is only reported; the seed is still written from whatever the array then holds.
    if (!cryptonote::sign_drav_update_notice(f, core_records::notice_private_key, n))
      std::fprintf(stderr, "cannot sign a notice\n");
    put("core_records", name, in_form(core_records::update_notice, std::string(n.begin(), n.end())));
  };
  // The deadlines are placed around the target's fixed clock: an hour ahead, exactly at it, and
  // one past the largest window. Moving notice_now moves them too, while a change of the private
  // key needs the seeds written again.
  notice("notice", 3, core_records::notice_now + 3600);
  notice("notice_at_deadline", 4, core_records::notice_now);
  notice("notice_past_window", 5, core_records::notice_now + cryptonote::drav_notice_max_window + 1);
}

// Console lines from the parser tests, with the ban list and name records
// after the NUL.
void console_words() {
  crypto::public_key base;
  // Two digits and 62 more make the 64 that fill the 32-byte key exactly.
  tesso::from_hex::to_buffer(tesso::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&base), 32),
                             "58" + std::string(62, '6'));
  const cryptonote::account_public_address address{base, base};
  // The three addresses share one key pair and differ only in network or in the subaddress flag,
  // so a line that treats them differently does so for their kind alone.
  const std::string main_address = cryptonote::get_account_address_as_str(cryptonote::MAINNET, false, address);
  const std::string sub_address = cryptonote::get_account_address_as_str(cryptonote::MAINNET, true, address);
  const std::string test_address = cryptonote::get_account_address_as_str(cryptonote::TESTNET, false, address);
  const std::string hash(64, 'a');
  // Several lines sit just outside a range: 256 is one above what a byte holds, and
  // -9223372036854775809 is one below the smallest signed 64-bit number.
  put("console_words", "refused",
      "print_height x\nprint_tx " + hash +
          " +hex +xml\nflush_txpool zz\nlimit 1 2\nhard_fork_info 256\n"
          "ban 1.2.3.4 -3\nset_bootstrap_daemon none x\nflush_cache bad-txs\nprint_block 5 +json\n"
          "output_histogram 1 2 3\nprint_pl black\nstart_mining nowhere\nstart_mining " +
          sub_address +
          "\nalt_chain_info >x\nprint_bc -9223372036854775809\nprint_bc 1 x\npop_blocks -3\n"
          "print_coinbase_tx_sum 1 x\nbc_dyn_stats 0\nset_log 7\nprune_blockchain a b\n");
  // The counterpart at the edges: 9223372036854775807 is the largest signed 64-bit number. Lines
  // may also carry a sign, trailing text or mixed-case words.
  put("console_words", "accepted",
      "ban 1.2.3.4 60\nlimit_up 100\nin_peers -1\nset_log net:DEBUG\nhard_fork_info 12abc\nprint_bc -5\n"
      "print_bc 10 20\nprint_bc 9223372036854775807 1\npop_blocks +2\nprint_pl gray 10\nis_key_image_spent " +
          hash + " ignored\nrelay_tx " + hash +
          "\noutput_histogram @5 2 @-1\nset_bootstrap_daemon h u pw p:2\nstart_mining " + main_address +
          " auto yes 0\nstart_mining " + test_address + " 4 N Yes\nprint_block " + hash +
          " +hex\nprune_blockchain confirm\nalt_chain_info -10\n");
  put("console_words", "help", "help\nhelp print_bc\napropos block\nnope\n\n  print_height\nexit\n");
  // The NUL is added as a character, since inside the literal it would end the conversion to a
  // string. The list after it mixes a comment, an empty line, one of blanks only, a word that is
  // no address and an indented address.
  put("console_words", "ban_list",
      std::string("ban @bans.txt 120\n") + '\0' + "10.0.0.0/8 # the office\n\n   \nbogus\n  192.168.1.7  \n");
  put("console_words", "mining_name",
      std::string("start_mining donate@example.org\n") + '\0' + "oa1:tvk recipient_address=" + main_address + ";\n");
}
}  // namespace

// A .bin request body behind the two bytes that pick the binary form and the
// path in fuzz_rpc_requests.
template <typename T>
void bin_request(const std::string& name, std::uint8_t path, const T& request) {
  tesso::byte_slice blob;
  tesso::serialization::store_t_to_binary(request, blob);
  // The first byte is 2 for every request here and only the path byte varies; it has to belong to
  // the request type passed as T.
  put("rpc_requests", name,
      std::string{'\x02', static_cast<char>(path)} +
          std::string(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

void rpc_requests() {
  tesso::misc_utils::struct_init<cryptonote::COMMAND_RPC_GET_BLOCKS_FAST::request_t> blocks;
  blocks.block_ids.push_back(crypto::hash{});
  blocks.start_height = 3;
  blocks.prune = true;
  bin_request("get_blocks_bin", 2, blocks);
  tesso::misc_utils::struct_init<cryptonote::COMMAND_RPC_GET_OUTPUTS_BIN::request_t> outputs;
  outputs.outputs.push_back({1, 2});
  outputs.get_txid = true;
  bin_request("get_outs_bin", 9, outputs);
}

// The peer-state file in its portable form, and in the native binary form an
// older node wrote (the same lists, each behind its count).
void peer_state() {
  nodetool::peerlist_types lists;
  nodetool::peerlist_entry e{};
  e.adr = tesso::net_utils::network_address{tesso::net_utils::ipv4_network_address{0x0100007f, 18080}};
  e.id = 7;
  e.last_seen = 1700000000;
  e.pruning_seed = 385;
  lists.white.push_back(e);
  // The entry is reused, so the gray peer differs from the white one in its address only, and the
  // anchor below takes the gray peer's address.
  e.adr = tesso::net_utils::network_address{tesso::net_utils::ipv4_network_address{0x0200007f, 18081}};
  lists.gray.push_back(e);
  nodetool::anchor_peerlist_entry a{};
  a.adr = e.adr;
  a.id = 3;
  a.first_seen = 1600000000;
  lists.anchor.push_back(a);
  std::ostringstream portable;
  nodetool::peerlist_storage().store(portable, lists);
  put("peer_state_file", "portable", portable.str());
  std::ostringstream native;
  {
    // The block ends the archive before native.str() is read, so everything it writes is in the
    // stream by then. A Boost binary archive uses the machine's own integer sizes and byte order,
    // so this seed fits the kind of machine that wrote it.
    boost::archive::binary_oarchive ar(native);
    const native_peer_lists wrapped{&lists};
    ar << wrapped;
  }
  put("peer_state_file", "native", native.str());
}

// Returns 2 for a wrong argument count and 0 otherwise, even when put has printed that a file
// could not be written; look at stderr to know that the corpus is complete.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  root = argv[1];
  samples::maker m(7);
  chain_object("block_0", m.block(0));
  chain_object("block_2", m.block(2));
  put("chain_blobs", "miner_tx", samples::write(m.miner_tx(10)));
  put("chain_blobs", "v1_tx", samples::write(m.v1(2, 3)));
  put("chain_json", "v1_tx", json_of(m.v1(2, 3)));
  for (int type : {1, 2, 3, 5, 6}) {
    // Kept in a variable so that the blob and the JSON of one name describe the same transaction.
    const auto tx = m.rct(static_cast<std::uint8_t>(type), 1, 2, 4);
    put("chain_blobs", "rct_type_" + std::to_string(type), samples::write(tx));
    put("chain_json", "rct_type_" + std::to_string(type), json_of(tx));
  }

  // A tree with every kind the binary form has.
  tesso::serialization::portable_storage ps;
  ps.set_value("s", std::string("hi"), nullptr);
  ps.set_value("a", std::uint32_t(7), nullptr);
  ps.set_value("i", std::int64_t(-5), nullptr);
  ps.set_value("d", 0.5, nullptr);
  ps.set_value("b", true, nullptr);
  // A null parent means the root; the value below goes into the section opened here.
  auto* inner = ps.open_section("o", nullptr, true);
  ps.set_value("u8", std::uint8_t(200), inner);
  auto arr = ps.insert_first_value("u64", std::uint64_t(1), nullptr);
  // The second element needs more than 32 bits, so the array shows the full width of its type.
  ps.insert_next_value(arr, std::uint64_t(1) << 40);
  tesso::serialization::portable_storage::hsection child = nullptr;
  auto sections = ps.insert_first_section("list", child, nullptr);
  ps.set_value("x", std::string("y"), child);
  // Nothing is set after this, so the list's second section stays empty beside the first one,
  // which holds x.
  ps.insert_next_section(sections, child);
  tesso::byte_stream bin;
  ps.store_to_binary(bin);
  put("portable_storage_binary", "every_kind", std::string(reinterpret_cast<const char*>(bin.data()), bin.size()));
  // The smallest valid tree, a root without entries.
  tesso::serialization::portable_storage empty;
  tesso::byte_stream e;
  empty.store_to_binary(e);
  put("portable_storage_binary", "empty", std::string(reinterpret_cast<const char*>(e.data()), e.size()));
  p2p_messages(m);
  service_records();
  old_store_records(m);
  console_words();
  std::string text;
  // The tree has not changed since its binary seed was stored, so both seeds named every_kind hold
  // the same values.
  ps.dump_as_json(text);
  put("portable_storage_json", "every_kind", text);
  peer_state();
  rpc_requests();
  core_records_seeds();
  return 0;
}
