/*
 * Builds and owns the expanded AES key behind an opaque context. An import drops any earlier key,
 * copies the new bytes and derives the round keys from them in one allocation. The context owns
 * the key record, which owns both buffers, and one helper releases all three on replacement,
 * failure and free.
 */
#include "crypto/oaes_lib.h"

#include <cstdlib>
#include <cstring>

#include "crypto/aes_tables.h"

using crypto::aes_tables::oaes_gf_8;
using crypto::aes_tables::oaes_sub_byte_value;

namespace {

// Also accepts a half-built key: calloc leaves unset buffers null, and those are skipped.
void oaes_key_destroy(oaes_key** key) {
  if (!key || !*key) return;
  if ((*key)->data) {
    std::memset((*key)->data, 0, (*key)->data_len);
    std::free((*key)->data);
  }
  if ((*key)->exp_data) {
    std::memset((*key)->exp_data, 0, (*key)->exp_data_len);
    std::free((*key)->exp_data);
  }
  std::free(*key);
  *key = nullptr;
}

OAES_RET oaes_key_expand(oaes_ctx* ctx) {
  if (!ctx) return OAES_RET_ARG1;
  oaes_key* key = ctx->key;
  if (!key) return OAES_RET_NOKEY;

  // A 16-byte key gives nk = 4, hence 11 round keys, 176 bytes and 44 words.
  const size_t nk = key->data_len / 4;
  key->key_base = nk;
  key->num_keys = nk + 7;
  key->exp_data_len = key->num_keys * 16;
  key->exp_data = static_cast<uint8_t*>(std::calloc(key->exp_data_len, 1));
  if (!key->exp_data) return OAES_RET_MEM;

  std::memcpy(key->exp_data, key->data, key->data_len);
  const size_t words = key->num_keys * 4;
  for (size_t i = nk; i < words; ++i) {
    uint8_t temp[4];
    std::memcpy(temp, key->exp_data + (i - 1) * 4, 4);
    if (i % nk == 0) {
      // temp[0] is overwritten first, yet the rotation still needs its old value for temp[3].
      const uint8_t t0 = temp[0];
      temp[0] = static_cast<uint8_t>(oaes_sub_byte_value[temp[1]] ^ oaes_gf_8[i / nk - 1]);
      temp[1] = oaes_sub_byte_value[temp[2]];
      temp[2] = oaes_sub_byte_value[temp[3]];
      temp[3] = oaes_sub_byte_value[t0];
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys (nk = 8) get here, at words 12, 20, 28 and so on.
      for (auto& b : temp) b = oaes_sub_byte_value[b];
    }
    for (size_t b = 0; b < 4; ++b) key->exp_data[i * 4 + b] = key->exp_data[(i - nk) * 4 + b] ^ temp[b];
  }
  return OAES_RET_SUCCESS;
}

}  // namespace

extern "C" OAES_CTX* oaes_alloc(void) { return std::calloc(1, sizeof(oaes_ctx)); }

extern "C" OAES_RET oaes_key_import_data(OAES_CTX* ctx, const uint8_t* data, size_t data_len) {
  auto* c = static_cast<oaes_ctx*>(ctx);
  if (!c) return OAES_RET_ARG1;
  if (!data) return OAES_RET_ARG2;
  if (data_len != 16 && data_len != 24 && data_len != 32) return OAES_RET_ARG3;

  // The old key goes before anything is allocated, so a later failure leaves the context without a
  // key.
  oaes_key_destroy(&c->key);
  c->key = static_cast<oaes_key*>(std::calloc(1, sizeof(oaes_key)));
  if (!c->key) return OAES_RET_MEM;
  c->key->data = static_cast<uint8_t*>(std::calloc(data_len, 1));
  if (!c->key->data) {
    oaes_key_destroy(&c->key);
    return OAES_RET_MEM;
  }
  c->key->data_len = data_len;
  std::memcpy(c->key->data, data, data_len);

  if (oaes_key_expand(c) != OAES_RET_SUCCESS) {
    oaes_key_destroy(&c->key);
    return OAES_RET_UNKNOWN;
  }
  return OAES_RET_SUCCESS;
}

extern "C" OAES_RET oaes_free(OAES_CTX** ctx) {
  if (!ctx) return OAES_RET_ARG1;
  auto* c = static_cast<oaes_ctx*>(*ctx);
  // An already freed context, nulled below, counts as success.
  if (!c) return OAES_RET_SUCCESS;
  oaes_key_destroy(&c->key);
  std::free(c);
  *ctx = nullptr;
  return OAES_RET_SUCCESS;
}
