#pragma once
// Compiles a variant-4 random program into straight-line x86-64 code.

#include <stddef.h>
#include <stdint.h>

#include "crypto/variant4_random_math.h"

#ifdef __cplusplus
extern "C" {
#endif

// The compiled routine: takes the address of R0..R8 (System V, in RDI) and updates R0..R3.
typedef void (*v4_random_math_JIT_func)(uint32_t* r);

// Writes the routine for program (ending in RET) into buffer; 0 on success, -1 when it does not fit.
int v4_generate_JIT_code(const v4_instruction* program, void* buffer, size_t size);

#ifdef __cplusplus
}

#include <vector>

namespace crypto::cnr_jit {
inline constexpr size_t prologue_size = 45;
inline constexpr size_t epilogue_size = 23;
// The byte templates, index = kind | dst << 3 | source field << 5.
const std::vector<uint8_t>& instruction_template(int index);
const std::vector<uint8_t>& rotation_count_template(int index);
const uint8_t* prologue();
const uint8_t* epilogue();
}  // namespace crypto::cnr_jit
#endif
