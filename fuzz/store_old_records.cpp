// libFuzzer target over the records of the older store layouts that the
// schema conversions read: version-0 block heights and per-block tables,
// version-1 block_info records and whole transaction blobs, and the
// block_info records of versions 2 to 4. Each record must be converted or
// refused with a store error; every value sits in a buffer of exactly its
// size, so a read past a record's end shows.
//
// Input: the first byte picks the reader. A reader of one record takes the
// rest; the version-0 readers take fields of a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "quiet_logs.h"

namespace {
using namespace cryptonote;
using namespace cryptonote::migration;

// One value, alone in a heap block of its size.
struct value {
  value(const std::uint8_t* data, std::size_t size) : bytes(new std::uint8_t[size]) {
    if (size) std::memcpy(bytes.get(), data, size);
    val = MDB_val{size, bytes.get()};
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  MDB_val val;
};

struct reader {
  const std::uint8_t* data;
  std::size_t size;
  value field() {
    std::size_t n = 0;
    if (size) {
      n = *data++;
      --size;
    }
    n = std::min(n, size);
    value v(data, n);
    data += n;
    size -= n;
    return v;
  }
  value rest() {
    value v(data, size);
    data += size;
    size = 0;
    return v;
  }
};

std::uint64_t u64_at(const MDB_val& v, std::size_t offset) {
  std::uint64_t x;
  std::memcpy(&x, static_cast<const std::uint8_t*>(v.mv_data) + offset, sizeof(x));
  return x;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void heights(reader& in) {
  value k = in.field(), v = in.field();
  const lmdb_detail::block_height_entry e = v0_height_entry(k.val, v.val);
  check(std::memcmp(&e.hash, k.bytes.get(), sizeof(e.hash)) == 0 && e.height == u64_at(v.val, 0));
}

void block_tables(reader& in) {
  value coins_key = in.field(), coins = in.field(), difficulty = in.field(), hash = in.field(), size = in.field(),
        timestamp = in.field();
  auto out = std::make_unique<std::uint8_t[]>(V1_INFO);
  v0_info_record(v0_block_records{coins_key.val, coins.val, difficulty.val, hash.val, size.val, timestamp.val},
                 *reinterpret_cast<std::uint8_t(*)[V1_INFO]>(out.get()));
  const MDB_val rec{V1_INFO, out.get()};
  check(u64_at(rec, 0) == u64_at(coins_key.val, 0) && u64_at(rec, 32) == u64_at(difficulty.val, 0));
  check(v1_info_weight(rec) ==
        (size.val.mv_size == 4 ? *reinterpret_cast<const std::uint32_t*>(size.bytes.get()) : u64_at(size.val, 0)));
}

void v1_weight(reader& in) {
  value v = in.rest();
  v1_info_weight(v.val);
}

void v1_tx(reader& in) {
  value v = in.rest();
  transaction tx;
  const std::string pruned =
      v1_pruned_part(blobdata_ref(reinterpret_cast<const char*>(v.bytes.get()), v.val.mv_size), tx);
  check(pruned.size() <= v.val.mv_size);
}

// The record behind a byte that gives the block count.
void v2_info(reader& in) {
  std::vector<std::uint64_t> counts(in.size ? *in.data : 0);
  if (in.size) ++in.data, --in.size;
  std::iota(counts.begin(), counts.end(), 1);
  value v = in.rest();
  auto out = std::make_unique<std::uint8_t[]>(sizeof(lmdb_detail::block_info_record));
  check(v2_to_v3_info(v.val, counts, out.get()) == V3_INFO);
  const MDB_val rec{V3_INFO, out.get()};
  check(std::memcmp(out.get(), v.bytes.get(), V1_INFO) == 0 && u64_at(rec, V1_INFO) == u64_at(rec, 0) + 1);
}

void v3_info(reader& in) {
  value v = in.rest();
  auto out = std::make_unique<std::uint8_t[]>(sizeof(lmdb_detail::block_info_record));
  const std::size_t n = v3_to_v4_info(
      v.val, [](std::uint64_t, std::uint64_t weight) { return weight / 2; }, out.get());
  check(n == V4_INFO && std::memcmp(out.get(), v.bytes.get(), V3_INFO) == 0);
  check(u64_at(MDB_val{n, out.get()}, V3_INFO) == u64_at(v.val, 24) / 2);
}

void v4_tail(reader& in) {
  value v = in.rest();
  const auto [height, long_term] = v4_height_long_term(v.val);
  check(height == u64_at(v.val, 0) && long_term == u64_at(v.val, V3_INFO));
}

void v4_info(reader& in) {
  value v = in.rest();
  lmdb_detail::block_info_record r;
  auto out = std::make_unique<std::uint8_t[]>(sizeof(r));
  check(v4_to_v5_info(v.val, out.get()) == sizeof(r));
  std::memcpy(&r, out.get(), sizeof(r));
  check(r.height == u64_at(v.val, 0) && r.long_term_weight == u64_at(v.val, v.val.mv_size - 8));
}

void block_major(reader& in) {
  value v = in.rest();
  check(stored_block_major(v.val) == v.bytes[0]);
}

using reader_fn = void (*)(reader&);
constexpr reader_fn readers[] = {&heights, &block_tables, &v1_weight, &v1_tx,      &v2_info,
                                 &v3_info, &v4_tail,      &v4_info,   &block_major};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  reader in{data + 1, size - 1};
  try {
    readers[data[0] % std::size(readers)](in);
  } catch (const cryptonote::DB_ERROR&) {
    // a refused record
  }
  return 0;
}
