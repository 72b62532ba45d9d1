// Ed25519 field, group and scalar arithmetic.
//
// A field element is an element mod 2^255 - 19 that only fe_tobytes makes
// canonical: five 51-bit limbs where 128-bit products exist, else ten signed
// limbs of alternating 26 and 25 bits. Points come in the usual projective,
// extended, completed, affine-precomputed and cached forms. Scalars are 32-byte little-endian numbers; the point
// multiplications need byte 31 at most 127. Functions without "vartime" in
// their name run in constant time; the vartime ones are for public data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__SIZEOF_INT128__) && !defined(ED25519_NO_RADIX51)
#define ED25519_RADIX51 1
typedef uint64_t fe[5];
#else
typedef int32_t fe[10];
#endif

typedef struct {
  fe X;
  fe Y;
  fe Z;
} ge_p2;

typedef struct {
  fe X;
  fe Y;
  fe Z;
  fe T;
} ge_p3;

typedef struct {
  fe X;
  fe Y;
  fe Z;
  fe T;
} ge_p1p1;

typedef struct {
  fe yplusx;
  fe yminusx;
  fe xy2d;
} ge_precomp;

typedef struct {
  fe YplusX;
  fe YminusX;
  fe Z;
  fe T2d;
} ge_cached;

// A, 3A, 5A, ..., 15A of one point A.
typedef ge_cached ge_dsmp[8];

// Field constants and tables, computed from the curve when the library is built.
extern const fe fe_d;
extern const fe fe_d2;
extern const fe fe_sqrtm1;
extern const fe fe_ma;
extern const fe fe_ma2;
extern const fe fe_fffb1;
extern const fe fe_fffb2;
extern const fe fe_fffb3;
extern const fe fe_fffb4;
extern const ge_precomp ge_base[32][8];
extern const ge_precomp ge_Bi[8];
extern const ge_p3 ge_p3_identity;
extern const ge_p3 ge_p3_H;

uint64_t load_3(const unsigned char* in);
uint64_t load_4(const unsigned char* in);

void fe_0(fe h);
void fe_1(fe h);
void fe_copy(fe h, const fe f);
void fe_add(fe h, const fe f, const fe g);
void fe_sub(fe h, const fe f, const fe g);
void fe_neg(fe h, const fe f);
void fe_mul(fe h, const fe f, const fe g);
void fe_sq(fe h, const fe f);
void fe_sq2(fe h, const fe f);
void fe_invert(fe out, const fe z);
// As fe_invert (0 for 0), in time that depends on z: only for public values.
void fe_invert_vartime(fe out, const fe z);
void fe_pow22523(fe out, const fe z);
void fe_divpowm1(fe r, const fe u, const fe v);
void fe_cmov(fe f, const fe g, unsigned int b);
// Reads 255 bits; bit 255 is ignored.
void fe_frombytes(fe h, const unsigned char* s);
// Reads all 256 bits, taken modulo p.
void fe_frombytes_full(fe h, const unsigned char* s);
void fe_tobytes(unsigned char* s, const fe h);
int fe_isnonzero(const fe f);
int fe_isnegative(const fe f);

void ge_p3_0(ge_p3* h);
void ge_p2_0(ge_p2* h);
void ge_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q);
void ge_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q);
void ge_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q);
void ge_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q);
void ge_p2_dbl(ge_p1p1* r, const ge_p2* p);
void ge_p3_dbl(ge_p1p1* r, const ge_p3* p);
void ge_p1p1_to_p2(ge_p2* r, const ge_p1p1* p);
void ge_p1p1_to_p3(ge_p3* r, const ge_p1p1* p);
void ge_p3_to_p2(ge_p2* r, const ge_p3* p);
void ge_p3_to_cached(ge_cached* r, const ge_p3* p);
void ge_p3_tobytes(unsigned char* s, const ge_p3* h);
// The same bytes through fe_invert_vartime's inversion: only for public points.
void ge_p3_tobytes_vartime(unsigned char* s, const ge_p3* h);
void ge_tobytes(unsigned char* s, const ge_p2* h);
void ge_tobytes_vartime(unsigned char* s, const ge_p2* h);
// The encoding of p + q[0] + ... + q[n - 1]: only for public points.
void ge_p3_madd_tobytes_vartime(unsigned char* s, const ge_p3* p, const ge_precomp* const* q, size_t n);
void ge_mul8(ge_p1p1* r, const ge_p2* t);
void ge_dsm_precomp(ge_dsmp r, const ge_p3* s);

void ge_scalarmult_base(ge_p3* h, const unsigned char* a);
void ge_scalarmult(ge_p2* r, const unsigned char* a, const ge_p3* A);
void ge_scalarmult_p3(ge_p3* r, const unsigned char* a, const ge_p3* A);

// 0 and the point, or -1 when s is not a canonical encoding of a curve point.
int ge_frombytes_vartime(ge_p3* h, const unsigned char* s);
// Maps any 32 bytes to a curve point (cofactor not cleared).
void ge_fromfe_frombytes_vartime(ge_p2* r, const unsigned char* s);
void ge_double_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A, const unsigned char* b);
void ge_double_scalarmult_base_vartime_p3(ge_p3* r, const unsigned char* a, const ge_p3* A, const unsigned char* b);
void ge_triple_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const unsigned char* b, const ge_dsmp Bi,
                                       const unsigned char* c, const ge_dsmp Ci);
void ge_double_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A, const unsigned char* b,
                                          const ge_dsmp Bi);
void ge_double_scalarmult_precomp_vartime2(ge_p2* r, const unsigned char* a, const ge_dsmp Ai, const unsigned char* b,
                                           const ge_dsmp Bi);
void ge_double_scalarmult_precomp_vartime2_p3(ge_p3* r, const unsigned char* a, const ge_dsmp Ai,
                                              const unsigned char* b, const ge_dsmp Bi);
void ge_triple_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_dsmp Ai, const unsigned char* b,
                                          const ge_dsmp Bi, const unsigned char* c, const ge_dsmp Ci);
int ge_p3_is_point_at_infinity_vartime(const ge_p3* p);

// Scalars modulo l = 2^252 + 27742317777372353535851937790883648493.
// Outputs may alias inputs.
void sc_0(unsigned char* s);
void sc_reduce(unsigned char* s);
void sc_reduce32(unsigned char* s);
void sc_reduce32copy(unsigned char* res, const unsigned char* s);
void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b);
void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b);
void sc_mul(unsigned char* s, const unsigned char* a, const unsigned char* b);
void sc_muladd(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c);
// s = c - a*b
void sc_mulsub(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c);
int sc_check(const unsigned char* s);
int sc_isnonzero(const unsigned char* s);

#ifdef __cplusplus
}
#endif
