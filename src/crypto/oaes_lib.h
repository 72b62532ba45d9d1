#pragma once
// A key context holding an AES key and its FIPS-197 key schedule, used by the
// software path of the slow hash.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  OAES_RET_SUCCESS = 0,
  OAES_RET_UNKNOWN = 1,
  OAES_RET_ARG1 = 2,
  OAES_RET_ARG2 = 3,
  OAES_RET_ARG3 = 4,
  OAES_RET_ARG4 = 5,
  OAES_RET_ARG5 = 6,
  OAES_RET_NOKEY = 7,
  OAES_RET_MEM = 8,
} OAES_RET;

typedef struct oaes_key {
  size_t data_len;
  uint8_t* data;
  size_t exp_data_len;
  uint8_t* exp_data;
  size_t num_keys;
  size_t key_base;
} oaes_key;

typedef struct oaes_ctx {
  oaes_key* key;
} oaes_ctx;

typedef void OAES_CTX;

// A context without a key, or null when memory is exhausted.
OAES_CTX* oaes_alloc(void);
// Replaces the context's key with a copy of a 16, 24 or 32-byte key and expands it.
OAES_RET oaes_key_import_data(OAES_CTX* ctx, const uint8_t* data, size_t data_len);
// Releases the context and its key, and nulls *ctx.
OAES_RET oaes_free(OAES_CTX** ctx);

#ifdef __cplusplus
}
#endif
