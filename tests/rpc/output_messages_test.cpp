// Outputs, histograms, the output distribution in its three forms with the
// integer-array compression, coinbase sums and the fee estimate.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "every_message.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/rpc_wide_value.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
using tesso::serialization::load_t_from_json;
namespace kv = tesso::serialization;
using Keys = std::vector<std::string>;
using Values = std::vector<std::uint64_t>;

using OutputMessages =
    ::testing::Types<get_outputs_out, COMMAND_RPC_GET_OUTPUTS_BIN::request_t, COMMAND_RPC_GET_OUTPUTS_BIN::outkey,
                     COMMAND_RPC_GET_OUTPUTS_BIN::response_t, COMMAND_RPC_GET_OUTPUTS::request_t,
                     COMMAND_RPC_GET_OUTPUTS::outkey, COMMAND_RPC_GET_OUTPUTS::response_t,
                     COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t, COMMAND_RPC_GET_OUTPUT_HISTOGRAM::entry,
                     COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t, COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t,
                     COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution, COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t,
                     COMMAND_RPC_GET_COINBASE_TX_SUM::request_t, COMMAND_RPC_GET_COINBASE_TX_SUM::response_t,
                     COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t, COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t>;
// Only types named in OutputMessages get the EveryMessage checks here, so a new output message has
// to be added to that list as well.
INSTANTIATE_TYPED_TEST_SUITE_P(Outputs, EveryMessage, OutputMessages);

namespace {
// Appends byte by byte, so zero bytes stay in the string, where a literal passed as a C string
// would end at the first one. Taking ints lets the tests write values above 0x7f without a cast at
// each use.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}
// The count is cast to an unsigned size, so it must not be negative.
std::string repeat(int byte, int n) { return std::string(static_cast<std::size_t>(n), static_cast<char>(byte)); }

// Compares whole key names from top_keys, so a longer key or a value that merely contains the name
// does not count as a match, as it would with a find on the JSON text.
bool has_key(const std::string& json, const std::string& key) {
  const Keys keys = rpctest::top_keys(json);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

using distribution = COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution;
// The three scalars are non-zero and differ from one another, so a lost or swapped field shows up
// after a round trip. DistributionFormsFollowTheRecordsOwnFlags checks for exactly 7, 100 and 55,
// so change them together.
distribution make_distribution(bool binary, bool compress, Values values) {
  struct_init<distribution> d;
  d.amount = 7;
  d.data.start_height = 100;
  d.data.base = 55;
  d.data.distribution = std::move(values);
  d.binary = binary;
  d.compress = compress;
  return d;
}
}  // namespace

class OutputMessagesTest : public rpctest::RpcLogTest {};

TEST_F(OutputMessagesTest, CompressionIsUnsignedLeb128) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Each byte holds seven bits, lowest group first, with the top bit set while more follow. 300 is
  // 2 * 128 + 44, so it gives 0x2c | 0x80 = 0xac and then 0x02. The maximum fills nine bytes with
  // 63 bits and leaves one bit for a tenth byte, 0x01. 16383 is the last value that fits two bytes
  // and 16384 the first that needs three. Values follow one another with no separator or count, so
  // an empty array is an empty string.
  const struct {
    Values values;
    std::string packed;
  } cases[] = {
      {{}, ""},
      {{0, 127, 128, 300}, bytes({0x00, 0x7f, 0x80, 0x01, 0xac, 0x02})},
      {{max}, repeat(0xff, 9) + bytes({0x01})},
      {{std::uint64_t(1) << 63}, repeat(0x80, 9) + bytes({0x01})},
      {{16383, 16384}, bytes({0xff, 0x7f, 0x80, 0x80, 0x01})},
  };
  // Both directions are compared with the written bytes. A round trip alone would still pass if
  // the encoder and decoder shared the same mistake.
  for (const auto& c : cases) {
    EXPECT_EQ(compress_integer_array(c.values), c.packed);
    EXPECT_EQ(decompress_integer_array(c.packed), c.values);
  }
  EXPECT_EQ(decompress_integer_array(bytes({0x81})), Values{1});  // open at the end: taken as gathered
  EXPECT_TRUE(errors().empty());
}

TEST_F(OutputMessagesTest, DecompressionRefusesAllButTheShortestForm) {
  // The four inputs are zero padded to two bytes, a tenth byte whose bit would be bit 64, a good
  // value 5 followed by a padded 1, and an eleventh byte that would need a shift by 70. The third
  // shows that values decoded earlier do not rescue the call.
  for (const std::string& bad : {bytes({0x80, 0x00}), repeat(0xff, 9) + bytes({0x02}), bytes({0x05, 0x81, 0x00}),
                                 repeat(0x80, 10) + bytes({0x01})}) {
    // EXPECT_THROW checks only the exception type, so the inner handler checks the message. It
    // must rethrow, or the outer macro would see no exception and fail.
    EXPECT_THROW(
        {
          try {
            decompress_integer_array(bad);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error decompressing data");
            throw;
          }
        },
        std::runtime_error);
    // The same single line is expected on every pass, which relies on errors() handing over the
    // collected lines and starting empty again.
    EXPECT_EQ(errors(), (Keys{"net.http|Error decompressing data"}));
  }
}

TEST_F(OutputMessagesTest, DistributionFormsFollowTheRecordsOwnFlags) {
  // The last row sets compress without binary. That combination falls back to the plain array, so
  // compress counts only together with binary.
  const struct {
    bool binary, compress;
    const char* values_key;
  } forms[] = {{false, false, "distribution"},
               {true, false, "distribution"},
               {true, true, "compressed_data"},
               {false, true, "distribution"}};
  for (const auto& f : forms) {
    // The empty list is there because the forms treat it differently. In the other list, 200 and 1
    // << 20 need more than one byte when compressed, and the 0 in the middle must not be dropped.
    for (const Values& values : {Values{}, Values{3, 0, 200, 1u << 20}}) {
      SCOPED_TRACE(std::to_string(f.binary) + std::to_string(f.compress) + " n=" + std::to_string(values.size()));
      const distribution d = make_distribution(f.binary, f.compress, values);
      const std::string json = rpctest::to_json(d);
      Keys expected = {"amount", "base", "binary", "compress", "start_height"};
      // With no values the array and blob forms leave out their key, while the compressed form
      // still writes its empty string. That is why "compressed_data" is expected even for an empty
      // list.
      if (!values.empty() || std::string(f.values_key) == "compressed_data") expected.push_back(f.values_key);
      // The values key was appended last, but top_keys is compared in alphabetical order:
      // "compressed_data", for instance, belongs between "compress" and "start_height".
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(rpctest::top_keys(json), expected) << json;

      // The carrier is the encoding of the whole message, binary storage or JSON text, and is
      // independent of the record's own binary flag. Each of the four forms has to survive both.
      for (const bool binary_carrier : {false, true}) {
        struct_init<distribution> back;
        // Start from leftover contents. For an empty list the array and blob forms have no key to
        // read, so the 9 disappears only if loading clears the values itself.
        back.data.distribution = {9};
        back.compressed_data = "stale";
        if (binary_carrier)
          ASSERT_TRUE(rpctest::from_binary(back, rpctest::to_binary(d)));
        else
          ASSERT_TRUE(load_t_from_json(back, json));
        EXPECT_EQ(back.data.distribution, values);
        EXPECT_EQ(back.amount, 7u);
        EXPECT_EQ(back.data.start_height, 100u);
        EXPECT_EQ(back.data.base, 55u);
        EXPECT_EQ(back.binary, f.binary);
        EXPECT_EQ(back.compress, f.compress);
        if (f.binary && f.compress) {
          EXPECT_EQ(back.compressed_data, compress_integer_array(values));
        }
      }
    }
  }
  // The store keeps what it sent; the blob form is 8 little-endian bytes per value.
  const distribution packed = make_distribution(true, true, {300});
  // The returned text is dropped on purpose. The record is const, yet storing it fills
  // compressed_data, and that side effect is what the next line reads.
  rpctest::to_json(packed);
  EXPECT_EQ(packed.compressed_data, bytes({0xac, 0x02}));
  kv::portable_storage ps;
  // 0x0102 has two different low bytes, so the expected 0x02, 0x01 and six zeros would expose a
  // swapped byte order.
  make_distribution(true, false, {0x0102}).store(ps);
  std::string blob;
  ASSERT_TRUE(ps.get_value("distribution", blob, nullptr));
  EXPECT_EQ(blob, bytes({0x02, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(OutputMessagesTest, DistributionIgnoresKeysOfTheFormsNotChosen) {
  struct_init<distribution> d;
  ASSERT_TRUE(
      load_t_from_json(d, R"({"binary": false, "distribution": [4, 5], "compressed_data": "\u0080", "base": 2})"));
  // The unused "compressed_data" text is neither decoded nor copied into the record, and it logs
  // nothing, as the last check of this test confirms.
  EXPECT_EQ(d.data.distribution, (Values{4, 5}));
  EXPECT_EQ(d.compressed_data, "");
  // Compressed form without its key: no values.
  ASSERT_TRUE(load_t_from_json(d, R"({"binary": true, "compress": true, "distribution": [4, 5], "base": 3})"));
  // The record still held 4 and 5 from the first load and the input offers them again under
  // "distribution". An empty result therefore shows both that the old values are cleared and that
  // the array is not used as a fallback.
  EXPECT_TRUE(d.data.distribution.empty());
  EXPECT_EQ(d.data.base, 3u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(OutputMessagesTest, BadDistributionValues) {
  // A broken compressed string fails the whole response.
  kv::portable_storage ps;
  // insert_first_section points rec at the new array element, and the set_value calls below write
  // into that element instead of the root.
  kv::section* rec = nullptr;
  auto* arr = ps.insert_first_section("distributions", rec, nullptr);
  ASSERT_NE(arr, nullptr);
  ps.set_value("binary", true, rec);
  ps.set_value("compress", true, rec);
  ps.set_value("compressed_data", bytes({0x80, 0x00}), rec);
  struct_init<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t> r;
  // The decoder's exception does not escape from load: it is caught, logged a second time with the
  // "Exception on unserializing" prefix, and turned into false. Hence two lines for one failure.
  EXPECT_FALSE(r.load(ps));
  EXPECT_EQ(errors(), (Keys{"net.http|Error decompressing data",
                            "net.http|Exception on unserializing: Error decompressing data"}));
  // The same inside a JSON-RPC reply.
  tesso::json_rpc::response<struct_init<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t>, tesso::json_rpc::error>
      reply{};
  std::string result;
  // The broken storage is dumped to text and spliced in as the "result" object, so the same bad
  // bytes are met one level deeper. The outer load must fail too, again with two lines.
  ASSERT_TRUE(ps.dump_as_json(result, 0, false));
  EXPECT_FALSE(load_t_from_json(reply, R"({"jsonrpc": "2.0", "id": 1, "result": )" + result + "}"));
  EXPECT_EQ(errors().size(), 2u);

  // A ragged blob: that record has no values, its base and later records still load.
  kv::portable_storage ps2;
  arr = ps2.insert_first_section("distributions", rec, nullptr);
  ps2.set_value("binary", true, rec);
  // 20 bytes are two whole 8-byte values and 4 left over. None of it is used, not even the two
  // whole values.
  ps2.set_value("distribution", repeat(1, 20), rec);
  ps2.set_value("base", std::uint64_t(11), rec);
  // Moves rec on to a second element. Everything for the first record must be set before this
  // call.
  ASSERT_TRUE(ps2.insert_next_section(arr, rec));
  ps2.set_value("binary", true, rec);
  ps2.set_value("distribution", repeat(0, 8), rec);
  ps2.set_value("base", std::uint64_t(12), rec);
  ASSERT_TRUE(r.load(ps2));
  ASSERT_EQ(r.distributions.size(), 2u);
  EXPECT_TRUE(r.distributions[0].data.distribution.empty());
  EXPECT_EQ(r.distributions[0].data.base, 11u);
  // Eight zero bytes are one value of 0, which is not the same as having no values.
  EXPECT_EQ(r.distributions[1].data.distribution, Values{0});
  EXPECT_EQ(r.distributions[1].data.base, 12u);
  // Unlike the bad compressed string, this is one logged line and no failed load. The text ends in
  // the compiler's name for the element type, y being unsigned long long in the Itanium C++ ABI,
  // so it changes with that type.
  EXPECT_EQ(errors(), (Keys{"serialization|size in blob 20 not have not zero modulo for sizeof(value_type) = 8, "
                            "type y"}));
}

TEST_F(OutputMessagesTest, RequestDefaults) {
  struct_init<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t> req;
  req.binary = true;
  req.amounts = {0};
  // True is the default of "binary" and is therefore not written; only false appears in the text.
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(req)), (Keys{"amounts", "client"}));
  req.binary = false;
  EXPECT_NE(rpctest::to_json(req).find(R"("binary":false)"), std::string::npos);
  struct_init<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t> fresh;
  ASSERT_TRUE(load_t_from_json(fresh, R"({"amounts": [0]})"));
  EXPECT_TRUE(fresh.binary);
  EXPECT_FALSE(fresh.compress || fresh.cumulative);

  // "get_txid": optional true on the binary command, plain on the JSON one.
  struct_init<COMMAND_RPC_GET_OUTPUTS_BIN::request_t> bin_req;
  ASSERT_TRUE(load_t_from_json(bin_req, "{}"));
  EXPECT_TRUE(bin_req.get_txid);
  EXPECT_FALSE(has_key(rpctest::to_json(bin_req), "get_txid"));
  struct_init<COMMAND_RPC_GET_OUTPUTS::request_t> json_req;
  ASSERT_TRUE(load_t_from_json(json_req, "{}"));
  EXPECT_FALSE(json_req.get_txid);
  EXPECT_TRUE(has_key(rpctest::to_json(json_req), "get_txid"));
  json_req.get_txid = true;
  ASSERT_TRUE(load_t_from_json(json_req, "{}"));
  EXPECT_TRUE(json_req.get_txid);  // plain: a missing key keeps the value

  struct_init<COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t> fee;
  // 1 is the default mask and is left out, while 0 has to be written, since a reader would
  // otherwise take the missing key for 1.
  fee.quantization_mask = 1;
  EXPECT_FALSE(has_key(rpctest::to_json(fee), "quantization_mask"));
  fee.quantization_mask = 0;
  EXPECT_NE(rpctest::to_json(fee).find(R"("quantization_mask":0)"), std::string::npos);
  // The mask is still 0 from above, so getting 1 back shows that a missing optional key assigns
  // the default. A plain field such as "get_txid" on the JSON request keeps its old value instead.
  ASSERT_TRUE(load_t_from_json(fee, R"({"fee": 20000})"));
  EXPECT_EQ(fee.quantization_mask, 1u);
  EXPECT_EQ(fee.fee, 20000u);
}

TEST_F(OutputMessagesTest, OutputKeysAndSums) {
  // The JSON outkey carries an empty txid string; the binary one 32 zero bytes.
  struct_init<COMMAND_RPC_GET_OUTPUTS::response_t> json_resp;
  json_resp.outs.resize(1);
  EXPECT_NE(rpctest::to_json(json_resp).find(R"("txid":"")"), std::string::npos);

  struct_init<COMMAND_RPC_GET_OUTPUTS_BIN::response_t> bin_resp;
  bin_resp.outs.resize(1);
  bin_resp.outs[0].key.data[0] = 1;
  kv::portable_storage ps;
  bin_resp.store(ps);
  kv::section* out = nullptr;
  // out points into the storage itself, so the set_value calls further down alter this same record
  // before it is loaded again.
  ASSERT_NE(ps.get_first_section("outs", out, nullptr), nullptr);
  std::string txid, key;
  ASSERT_TRUE(ps.get_value("txid", txid, out));
  ASSERT_TRUE(ps.get_value("key", key, out));
  EXPECT_EQ(txid, std::string(32, '\0'));
  EXPECT_EQ(key, std::string(1, '\1') + std::string(31, '\0'));
  // A short key leaves the field zero and the rest of the element loads.
  ps.set_value("key", std::string(31, 'k'), out);
  ps.set_value("height", std::uint64_t(5), out);
  struct_init<COMMAND_RPC_GET_OUTPUTS_BIN::response_t> back;
  ASSERT_TRUE(back.load(ps));
  ASSERT_EQ(back.outs.size(), 1u);
  EXPECT_EQ(back.outs[0].key, crypto::public_key{});
  EXPECT_EQ(back.outs[0].height, 5u);
  // The single line comes from the 31-byte key, one byte short of the 32 the field needs. It is
  // logged without failing the load.
  EXPECT_EQ(errors().size(), 1u);

  struct_init<COMMAND_RPC_GET_COINBASE_TX_SUM::response_t> sum;
  // store_wide_value spreads a 128-bit amount over three fields: the low 64 bits, the full value
  // as hex text, and the high 64 bits. For 3 * 2^64 + 9 these are 9, "0x3" followed by sixteen
  // digits ending in 9, and 3. Zero still writes all three, with "0x0" as the text.
  store_wide_value(0, sum.emission_amount, sum.wide_emission_amount, sum.emission_amount_top64);
  store_wide_value((wide_uint(3) << 64) | 9, sum.fee_amount, sum.wide_fee_amount, sum.fee_amount_top64);
  const std::string json = rpctest::to_json(sum);
  for (const char* kv_text :
       {R"("emission_amount":0)", R"("wide_emission_amount":"0x0")", R"("emission_amount_top64":0)",
        R"("fee_amount":9)", R"("wide_fee_amount":"0x30000000000000009")", R"("fee_amount_top64":3)"})
    EXPECT_NE(json.find(kv_text), std::string::npos) << kv_text << " in " << json;
}

TEST_F(OutputMessagesTest, HistogramEntriesStartFromZero) {
  struct_init<COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t> r;
  ASSERT_TRUE(load_t_from_json(
      r, R"({"histogram": [{"amount": 1, "total_instances": 8, "recent_instances": 2}, {"amount": 2}]})"));
  ASSERT_EQ(r.histogram.size(), 2u);
  EXPECT_EQ(r.histogram[0].unlocked_instances, 0u);
  EXPECT_EQ(r.histogram[0].recent_instances, 2u);
  EXPECT_EQ(r.histogram[1].total_instances, 0u);  // nothing carried over from the element before
  EXPECT_EQ(r.histogram[1].recent_instances, 0u);
  // Declared without braces on purpose: if the type did not initialise its own members, they would
  // hold indeterminate values here.
  COMMAND_RPC_GET_OUTPUT_HISTOGRAM::entry plain;  // even without struct_init
  EXPECT_EQ(plain.amount + plain.total_instances + plain.unlocked_instances + plain.recent_instances, 0u);
}
