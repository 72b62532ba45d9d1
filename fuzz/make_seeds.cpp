// Writes the seeds that come from the tests' sample builders into corpus/:
//   fuzz_make_seeds <fuzz/corpus>
// The seeds of the text parsers are written by hand, beside them.
#include <boost/archive/basic_archive.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "byte_stream.h"
#include "cryptonote_basic/cryptonote_boost_serialization.h"
#include "cryptonote_basic/portable_binary_writer.h"
#include "cryptonote_basic/tx_samples.h"
#include "rpc/json_object.h"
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
  test_archive::portable_binary_oarchive oa(os, boost::archive::no_header);
  oa << v;
  put("portable_block", name, std::string(1, '\0') + os.str());  // even first byte: no archive header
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
  std::string text;
  ps.dump_as_json(text);
  put("portable_storage_json", "every_kind", text);
  return 0;
}
