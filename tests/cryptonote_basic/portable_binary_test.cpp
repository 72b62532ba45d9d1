// Chain and RingCT types read from the portable binary archive form of older files.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "cryptonote_basic/cryptonote_boost_serialization.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/hex.h"

using boost::archive::archive_exception;
using boost::archive::portable_binary_oarchive;

namespace {

template <typename T>
std::string write(const T& v, unsigned flags = 0) {
  std::ostringstream os;
  {
    portable_binary_oarchive oa(os, flags);
    oa << v;
  }
  return os.str();
}

template <typename T>
void read(const std::string& bytes, T& v, unsigned flags = 0) {
  std::istringstream is(bytes);
  boost::archive::portable_binary_iarchive ia(is, flags);
  ia >> v;
}

// The archive error code of what reading the bytes throws, or -1 when nothing is thrown.
template <typename T>
int refusal(const std::string& bytes, T& v, unsigned flags = boost::archive::no_header) {
  try {
    read(bytes, v, flags);
  } catch (const archive_exception& e) {
    return e.code;
  }
  return -1;
}

const std::string kKey32 = "0120" + std::string(64, 'a');  // count 32, then 32 bytes of aa

bool identity(const rct::key& k) {
  rct::key id{};
  id.bytes[0] = 1;
  return k == id;
}

// Stands in for an rctSigPrunable stored under an older or newer class version.
template <int N>
struct prunable_as {
  rct::rctSigPrunable* p;
};

}  // namespace

namespace boost {
namespace serialization {
template <int N>
struct version<prunable_as<N>> {
  typedef mpl::int_<N> type;
  typedef mpl::integral_c_tag tag;
  BOOST_STATIC_CONSTANT(int, value = N);
};
template <class Archive, int N>
void serialize(Archive& a, prunable_as<N>& w, const unsigned int v) {
  serialize(a, *w.p, v);
}
}  // namespace serialization
}  // namespace boost

TEST(PortableBinary, IntegersAndByteRecords) {
  struct int_case {
    const char* bytes;
    std::int64_t value;  // for the 64-bit signed target
  };
  for (const int_case& c : {int_case{"00", 0}, int_case{"012a", 42}, int_case{"023412", 0x1234}, int_case{"ff05", -5},
                            int_case{"08ffffffffffffff7f", 0x7fffffffffffffff}}) {
    std::int64_t v = 99;
    read(zeld_test::bytes_from_hex(c.bytes), v, boost::archive::no_header);
    EXPECT_EQ(v, c.value) << c.bytes;
  }
  // Longer than the member, or cut short.
  std::uint32_t u32 = 0;
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("050102030405"), u32), archive_exception::incompatible_native_format);
  std::uint16_t u16 = 0;
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("03010203"), u16), archive_exception::incompatible_native_format);
  std::uint64_t u64 = 0;
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("0234"), u64), archive_exception::input_stream_error);

  // A byte record is a class: tracking and version, then its element count and raw bytes.
  crypto::hash h{};
  read(zeld_test::bytes_from_hex("0000" + kKey32), h, boost::archive::no_header);
  for (char b : h.data) EXPECT_EQ(static_cast<unsigned char>(b), 0xaa);
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("000001210000"), h), archive_exception::array_size_too_short);
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("00000120aaaa"), h), archive_exception::input_stream_error);
  // A newer class version than the type's own is refused before any member.
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("000101" + kKey32), h), archive_exception::unsupported_class_version);

  // A view tag stored without its byte keeps the old one; two bytes do not fit.
  crypto::view_tag t{static_cast<char>(0xab)};
  read(zeld_test::bytes_from_hex("000000"), t, boost::archive::no_header);
  EXPECT_EQ(static_cast<unsigned char>(t.data), 0xab);
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("00000102cdef"), t), archive_exception::array_size_too_short);
  read(zeld_test::bytes_from_hex("00000101cd"), t, boost::archive::no_header);
  EXPECT_EQ(static_cast<unsigned char>(t.data), 0xcd);

  // The header holds the library's signature; anything else is not this archive.
  EXPECT_EQ(refusal(write(h).replace(2, 1, "X"), h, 0), archive_exception::invalid_signature);
}

TEST(PortableBinary, VariantIndexes) {
  // A variant is tracked: class info (tracking 1, version 0), its object id, then the index.
  const std::string tail =
      "0000"
      "0000" +
      kKey32;  // txout_to_key, then its public key
  cryptonote::txout_target_variant v;
  read(zeld_test::bytes_from_hex("0100"
                                 "00"
                                 "0102" +
                                 tail),
       v, boost::archive::no_header);
  ASSERT_EQ(v.which(), 2);
  EXPECT_EQ(static_cast<unsigned char>(boost::get<cryptonote::txout_to_key>(v).key.data[31]), 0xaa);
  for (const char* index : {"0105", "0164", "ff01"}) {
    cryptonote::txout_target_variant w;
    EXPECT_EQ(refusal(zeld_test::bytes_from_hex(std::string("0100"
                                                            "00") +
                                                index + tail),
                      w),
              archive_exception::unsupported_version)
        << index;
  }
}

TEST(PortableBinary, TransactionsOfEveryKindReadBack) {
  samples::maker m(29);
  struct tx_case {
    std::uint64_t version;
    std::uint8_t type;
  };
  for (const tx_case& c : {tx_case{1, 0}, tx_case{2, 0}, tx_case{2, 1}, tx_case{2, 2}, tx_case{2, 3}, tx_case{2, 4},
                           tx_case{2, 5}, tx_case{2, 6}, tx_case{3, 6}}) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " type " << int(c.type));
    cryptonote::transaction src = c.version == 1 ? m.v1(2, 3) : m.rct(c.type, 2, 3, 4, c.version);
    if (c.type == 0 && c.version == 2) src.vin.assign(1, cryptonote::txin_gen{7});
    // Members the wire form leaves out still travel here.
    for (auto& bp : src.rct_signatures.p.bulletproofs) bp.V = m.keys(3);
    for (auto& e : src.rct_signatures.ecdhInfo) e.amount = m.key();
    for (auto& k : src.rct_signatures.outPk) k.dest = m.key();

    cryptonote::transaction dst;
    dst.staking_fee = 12345;
    read(write(src), dst);

    EXPECT_EQ(samples::write(dst), samples::write(src));
    EXPECT_EQ(dst.staking_fee, c.version == 3 ? src.staking_fee : 0u);
    EXPECT_EQ(dst.signatures.size(), c.version == 1 ? 2u : 0u);
    ASSERT_EQ(dst.rct_signatures.outPk.size(), src.rct_signatures.outPk.size());
    for (std::size_t i = 0; i < dst.rct_signatures.outPk.size(); ++i) {
      EXPECT_TRUE(identity(dst.rct_signatures.outPk[i].dest));
      EXPECT_TRUE(dst.rct_signatures.outPk[i].mask == src.rct_signatures.outPk[i].mask);
    }
    for (std::size_t i = 0; i < dst.rct_signatures.ecdhInfo.size(); ++i)
      EXPECT_TRUE(dst.rct_signatures.ecdhInfo[i].amount == src.rct_signatures.ecdhInfo[i].amount);
    for (std::size_t i = 0; i < dst.rct_signatures.p.bulletproofs.size(); ++i)
      EXPECT_EQ(dst.rct_signatures.p.bulletproofs[i].V.size(), 3u);
    // Borromean proofs hold neither Bulletproofs nor pseudo outputs.
    if (c.type == 1 || c.type == 2) {
      EXPECT_TRUE(dst.rct_signatures.p.bulletproofs.empty());
      EXPECT_TRUE(dst.rct_signatures.p.pseudoOuts.empty());
    }
  }
}

TEST(PortableBinary, BlockWithTypeZeroMinerTransaction) {
  // The miner transaction has no prunable part: the hashes follow its RingCT base directly.
  samples::maker m(30);
  cryptonote::block src = m.block(3);
  cryptonote::block dst;
  read(write(src), dst);
  EXPECT_EQ(samples::write(dst), samples::write(src));
  EXPECT_EQ(dst.tx_hashes, src.tx_hashes);

  // Cut anywhere, the block is refused with an exception, never read as something else.
  const std::string bytes = write(src);
  for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t{40}}) {
    cryptonote::block b;
    EXPECT_EQ(refusal(bytes.substr(0, cut), b, 0), archive_exception::input_stream_error) << cut;
  }
}

TEST(PortableBinary, PrunablePartByStoredVersion) {
  samples::maker m(31);
  cryptonote::transaction clsag = m.rct(rct::RCTSigCLSAG, 2, 2, 3);
  cryptonote::transaction plus = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 3);
  rct::rctSigPrunable src = clsag.rct_signatures.p;
  src.bulletproofs_plus = plus.rct_signatures.p.bulletproofs_plus;
  src.MGs = m.rct(rct::RCTSigBulletproof, 2, 2, 3).rct_signatures.p.MGs;

  {
    rct::rctSigPrunable dst;
    read(write(prunable_as<0>{&src}), dst);
    EXPECT_TRUE(dst.CLSAGs.empty());
    EXPECT_TRUE(dst.bulletproofs_plus.empty());
    EXPECT_EQ(dst.bulletproofs.size(), 1u);
    EXPECT_EQ(dst.MGs.size(), 2u);
    EXPECT_EQ(dst.pseudoOuts.size(), 2u);
  }
  {
    rct::rctSigPrunable dst;
    read(write(prunable_as<1>{&src}), dst);
    EXPECT_EQ(dst.CLSAGs.size(), 2u);
    EXPECT_TRUE(dst.CLSAGs[1].s == src.CLSAGs[1].s);
    EXPECT_TRUE(dst.bulletproofs_plus.empty());
  }
  {
    rct::rctSigPrunable dst;
    read(write(prunable_as<2>{&src}), dst);
    EXPECT_EQ(dst.bulletproofs_plus.size(), 1u);
    EXPECT_TRUE(dst.bulletproofs_plus[0].L == src.bulletproofs_plus[0].L);
  }
  rct::rctSigPrunable dst;
  EXPECT_EQ(refusal(write(prunable_as<3>{&src}), dst, 0), archive_exception::unsupported_class_version);

  // Non-empty range signatures: no Bulletproofs and no pseudo outputs follow.
  rct::rctSigPrunable borromean = m.rct(rct::RCTSigFull, 1, 2, 3).rct_signatures.p;
  borromean.bulletproofs = src.bulletproofs;
  borromean.pseudoOuts = src.pseudoOuts;
  rct::rctSigPrunable got;
  read(write(borromean), got);
  EXPECT_EQ(got.rangeSigs.size(), 2u);
  EXPECT_TRUE(got.bulletproofs.empty());
  EXPECT_TRUE(got.pseudoOuts.empty());
  EXPECT_EQ(got.MGs.size(), 1u);
}

TEST(PortableBinary, UnknownRingctTypeAndHostileCounts) {
  // Class info, then the type byte 7.
  rct::rctSigBase base;
  try {
    read(zeld_test::bytes_from_hex("000007"), base, boost::archive::no_header);
    ADD_FAILURE() << "type 7 was read";
  } catch (const archive_exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported rct type");
  }

  // A key vector claiming 2^40 elements in a few bytes is refused before any room is made.
  rct::keyV keys;
  EXPECT_EQ(refusal(zeld_test::bytes_from_hex("0000"
                                              "06000000000001"
                                              "00"
                                              "0000" +
                                              kKey32),
                    keys),
            archive_exception::input_stream_error);
  EXPECT_TRUE(keys.empty());

  // The same from a stream that cannot seek: the count is not checked up front, but room only
  // grows with elements actually read, and the stream runs out first.
  struct forward_only : std::streambuf {
    explicit forward_only(std::string b) : bytes(std::move(b)) {
      setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
    std::string bytes;
  } buf(
      zeld_test::bytes_from_hex("0000"
                                "06000000000001"
                                "00"
                                "0000" +
                                kKey32 + kKey32));
  std::istream is(&buf);
  boost::archive::portable_binary_iarchive ia(is, boost::archive::no_header);
  try {
    ia >> keys;
    ADD_FAILURE() << "a count beyond the input was read";
  } catch (const archive_exception& e) {
    EXPECT_EQ(e.code, archive_exception::input_stream_error);
  }

  // Records of kilobytes: the first allotment of such a stream is bounded in bytes, not elements.
  forward_only big(
      zeld_test::bytes_from_hex("0000"
                                "06000000000001"
                                "00"));
  std::istream big_is(&big);
  boost::archive::portable_binary_iarchive big_ia(big_is, boost::archive::no_header);
  std::vector<rct::rangeSig> sigs;
  EXPECT_THROW(big_ia >> sigs, archive_exception);
  EXPECT_LE(sigs.capacity() * sizeof(rct::rangeSig), 65536u);
}

TEST(PortableBinary, HandWrittenCoinbase) {
  // Member by member, with the library's class bookkeeping: class info the first time a class
  // appears, object ids for the tracked variants, item versions after vector counts.
  auto coinbase = [](const std::string& fee) {
    return zeld_test::bytes_from_hex("0000" + std::string(fee.empty() ? "0102" : "0103") + "013c" +
                                     fee +  // version 2 or 3, unlock 60
                                     "0000"
                                     "0101"
                                     "00"  // vector of inputs, one
                                     "0100"
                                     "00"
                                     "00"
                                     "0000"
                                     "0164"  // variant (object 0), index 0: txin_gen, height 100
                                     "0000"
                                     "0101"
                                     "00"  // vector of outputs, one
                                     "0000"
                                     "0105"  // tx_out, amount 5
                                     "0100"
                                     "0101"
                                     "0102"
                                     "0000"
                                     "0000" +  // another variant (object 1), index 2: txout_to_key, its key
                                     kKey32 +
                                     "0103"
                                     "00"
                                     "010203"  // extra 1, 2, 3
                                     "0000"
                                     "00");  // RingCT base of type 0
  };
  for (const std::string& fee : {std::string(), std::string("0107")}) {
    const std::string bytes = coinbase(fee);
    std::istringstream is(bytes);
    boost::archive::portable_binary_iarchive ia(is, boost::archive::no_header);
    cryptonote::transaction tx;
    ia >> tx;
    EXPECT_EQ(is.peek(), std::char_traits<char>::eof());
    EXPECT_EQ(tx.version, fee.empty() ? 2u : 3u);
    EXPECT_EQ(tx.unlock_time, 60u);
    EXPECT_EQ(tx.staking_fee, fee.empty() ? 0u : 7u);
    ASSERT_EQ(tx.vin.size(), 1u);
    EXPECT_EQ(boost::get<cryptonote::txin_gen>(tx.vin[0]).height, 100u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].amount, 5u);
    EXPECT_EQ(tx.vout[0].target.which(), 2);
    EXPECT_EQ(tx.extra, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(tx.rct_signatures.type, 0);
  }
}
