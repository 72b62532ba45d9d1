#include "cryptonote_basic/base58.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "crypto/hash.h"
#include "tesso/leb128.h"

namespace tools {
namespace base58 {

namespace {

constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::size_t alphabet_size = sizeof(alphabet) - 1;
constexpr std::size_t encoded_block_sizes[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};
constexpr std::size_t full_block_size = 8;
constexpr std::size_t full_encoded_block_size = 11;
constexpr std::size_t addr_checksum_size = 4;

static_assert(alphabet_size == 58, "base58 needs 58 digits");

struct reverse_alphabet_table {
  std::array<std::int8_t, 'z' - '1' + 1> data{};
  constexpr reverse_alphabet_table() {
    for (auto& e : data) e = -1;
    for (std::size_t i = 0; i < alphabet_size; ++i)
      data[static_cast<std::size_t>(alphabet[i] - '1')] = static_cast<std::int8_t>(i);
  }
  int operator()(char c) const {
    const int idx = static_cast<int>(static_cast<unsigned char>(c)) - '1';
    return idx >= 0 && idx < static_cast<int>(data.size()) ? data[static_cast<std::size_t>(idx)] : -1;
  }
};

struct decoded_block_sizes_table {
  std::array<int, full_encoded_block_size + 1> data{};
  constexpr decoded_block_sizes_table() {
    for (auto& e : data) e = -1;
    for (std::size_t i = 0; i <= full_block_size; ++i) data[encoded_block_sizes[i]] = static_cast<int>(i);
  }
  int operator()(std::size_t n) const { return n < data.size() ? data[n] : -1; }
};

constexpr reverse_alphabet_table reverse_alphabet;
constexpr decoded_block_sizes_table decoded_block_sizes;

std::uint64_t uint_be_from_bytes(const std::uint8_t* data, std::size_t size) {
  std::uint64_t res = 0;
  for (std::size_t i = 0; i < size; ++i) res = (res << 8) | data[i];
  return res;
}

void uint_be_to_bytes(std::uint64_t num, std::size_t size, std::uint8_t* out) {
  for (std::size_t i = size; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(num & 0xff);
    num >>= 8;
  }
}

// The output already holds '1' (digit 0) everywhere.
void encode_block(const std::uint8_t* block, std::size_t size, char* res) {
  std::uint64_t num = uint_be_from_bytes(block, size);
  for (std::size_t i = encoded_block_sizes[size]; i-- > 0 && num > 0;) {
    res[i] = alphabet[num % alphabet_size];
    num /= alphabet_size;
  }
}

bool decode_block(const char* block, std::size_t size, std::uint8_t* res) {
  const int res_size = decoded_block_sizes(size);
  if (res_size <= 0) return false;

  std::uint64_t res_num = 0;
  std::uint64_t order = 1;
  for (std::size_t i = size; i-- > 0;) {
    const int digit = reverse_alphabet(block[i]);
    if (digit < 0) return false;
    unsigned __int128 product = static_cast<unsigned __int128>(order) * static_cast<unsigned>(digit);
    if (product >> 64) return false;
    const std::uint64_t tmp = res_num + static_cast<std::uint64_t>(product);
    if (tmp < res_num) return false;
    res_num = tmp;
    // The place value of a digit past the 11th is never used.
    order *= alphabet_size;
  }
  if (static_cast<std::size_t>(res_size) < full_block_size && (std::uint64_t{1} << (8 * res_size)) <= res_num)
    return false;
  uint_be_to_bytes(res_num, static_cast<std::size_t>(res_size), res);
  return true;
}

}  // namespace

std::string encode(const std::string& data) {
  if (data.empty()) return std::string();
  const std::size_t full_block_count = data.size() / full_block_size;
  const std::size_t last_block_size = data.size() % full_block_size;
  const std::size_t res_size = full_block_count * full_encoded_block_size + encoded_block_sizes[last_block_size];

  std::string res(res_size, alphabet[0]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t i = 0; i < full_block_count; ++i)
    encode_block(bytes + i * full_block_size, full_block_size, &res[i * full_encoded_block_size]);
  if (last_block_size > 0)
    encode_block(bytes + full_block_count * full_block_size, last_block_size,
                 &res[full_block_count * full_encoded_block_size]);
  return res;
}

bool decode(const std::string& enc, std::string& data) {
  if (enc.empty()) {
    data.clear();
    return true;
  }
  const std::size_t full_block_count = enc.size() / full_encoded_block_size;
  const std::size_t last_block_size = enc.size() % full_encoded_block_size;
  const int last_block_decoded_size = decoded_block_sizes(last_block_size);
  if (last_block_decoded_size < 0) return false;
  const std::size_t data_size = full_block_count * full_block_size + static_cast<std::size_t>(last_block_decoded_size);

  data.resize(data_size);
  auto* out = reinterpret_cast<std::uint8_t*>(&data[0]);
  for (std::size_t i = 0; i < full_block_count; ++i) {
    if (!decode_block(enc.data() + i * full_encoded_block_size, full_encoded_block_size, out + i * full_block_size))
      return false;
  }
  if (last_block_size > 0 && !decode_block(enc.data() + full_block_count * full_encoded_block_size, last_block_size,
                                           out + full_block_count * full_block_size))
    return false;
  return true;
}

std::string encode_addr(std::uint64_t tag, const std::string& data) {
  std::string buf = get_varint_data(tag);
  buf += data;
  crypto::hash hash = crypto::cn_fast_hash(buf.data(), buf.size());
  buf.append(hash.data, addr_checksum_size);
  return encode(buf);
}

bool decode_addr(const std::string& addr, std::uint64_t& tag, std::string& data) {
  std::string addr_data;
  if (!decode(addr, addr_data)) return false;
  if (addr_data.size() <= addr_checksum_size) return false;

  const std::size_t body_size = addr_data.size() - addr_checksum_size;
  crypto::hash hash = crypto::cn_fast_hash(addr_data.data(), body_size);
  if (std::memcmp(hash.data, addr_data.data() + body_size, addr_checksum_size) != 0) return false;

  // The tag's varint may run to the end of the body: what was read stands and the payload is empty.
  const char* cur = addr_data.data();
  const char* const end = addr_data.data() + body_size;
  std::uint64_t t = 0;
  if (read_varint(cur, end, t) < 0) return false;
  tag = t;
  data.assign(cur, end);
  return true;
}

}  // namespace base58
}  // namespace tools
