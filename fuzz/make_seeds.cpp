// Writes the seeds that come from the tests' sample builders into corpus/:
//   fuzz_make_seeds <fuzz/corpus>
// The seeds of the text parsers are written by hand, beside them.
#include <boost/archive/basic_archive.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "byte_slice.h"
#include "byte_stream.h"
#include "cryptonote_basic/cryptonote_boost_serialization.h"
#include "cryptonote_basic/tx_samples.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/p2p_protocol_defs.h"
#include "rpc/json_object.h"
#include "serialization/portable_binary_archive.h"
#include "storages/portable_storage.h"

namespace {
std::string root;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::ofstream out(root + "/" + target + "/" + name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
}

template <typename T>
std::string json_of(const T& v) {
  tesso::byte_stream out;
  cryptonote::json::writer w{out};
  cryptonote::json::toJsonValue(w, v);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

template <typename T>
void chain_object(const std::string& name, const T& v) {
  put("chain_blobs", name, samples::write(v));
  put("chain_json", name, json_of(v));
  std::ostringstream os;
  boost::archive::portable_binary_oarchive oa(os, boost::archive::no_header);
  oa << v;
  put("portable_block", name, std::string(1, '\0') + os.str());  // even first byte: no archive header
}
// A P2P body behind the byte that picks its message in fuzz_p2p_messages.
template <typename T>
void p2p_message(const std::string& name, std::uint8_t selector, const T& msg) {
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
  tor.adr = net::tor_address::make(std::string(56, 'a') + ".onion", 18083).value();
  tor.id = 3;
  nodetool::peerlist_entry i2p{};
  i2p.adr = net::i2p_address::make(std::string(52, 'c') + ".b32.i2p").value();
  i2p.id = 4;
  hs.local_peerlist_new = {v4, v6, tor, i2p};
  nodetool::COMMAND_HANDSHAKE::request hs_req;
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
  chain.m_block_ids = {crypto::hash{}, crypto::hash{}};
  chain.m_block_weights = {1, 2};
  chain.first_block = unpruned.block;
  p2p_message("response_chain_entry", 12, chain);
  cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX::request missing;
  missing.current_blockchain_height = 3;
  missing.missing_tx_indices = {0, 4};
  p2p_message("request_fluffy_missing_tx", 14, missing);
}
}  // namespace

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
  auto* inner = ps.open_section("o", nullptr, true);
  ps.set_value("u8", std::uint8_t(200), inner);
  auto arr = ps.insert_first_value("u64", std::uint64_t(1), nullptr);
  ps.insert_next_value(arr, std::uint64_t(1) << 40);
  tesso::serialization::portable_storage::hsection child = nullptr;
  auto sections = ps.insert_first_section("list", child, nullptr);
  ps.set_value("x", std::string("y"), child);
  ps.insert_next_section(sections, child);
  tesso::byte_stream bin;
  ps.store_to_binary(bin);
  put("portable_storage_binary", "every_kind", std::string(reinterpret_cast<const char*>(bin.data()), bin.size()));
  tesso::serialization::portable_storage empty;
  tesso::byte_stream e;
  empty.store_to_binary(e);
  put("portable_storage_binary", "empty", std::string(reinterpret_cast<const char*>(e.data()), e.size()));
  p2p_messages(m);
  std::string text;
  ps.dump_as_json(text);
  put("portable_storage_json", "every_kind", text);
  return 0;
}
