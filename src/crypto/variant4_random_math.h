#pragma once
// The random program of slow-hash variant 4: 60 to 70 instructions of 32-bit
// arithmetic on nine registers, derived from the block height.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum V4_InstructionList {
  MUL = 0,  // a * b
  ADD = 1,  // a + b + constant
  SUB = 2,  // a - b
  ROR = 3,  // rotate right by b mod 32
  ROL = 4,  // rotate left by b mod 32
  XOR = 5,  // a ^ b
  RET = 6,
  V4_INSTRUCTION_COUNT = RET,
};

// Lengths of a program and of its registers.
#define NUM_INSTRUCTIONS_MIN 60
#define NUM_INSTRUCTIONS_MAX 70
#define V4_PROGRAM_SIZE (NUM_INSTRUCTIONS_MAX + 1)
#define V4_REG_COUNT 9
// Cycles every program keeps the latency model busy.
#define TOTAL_LATENCY 45

struct V4_Instruction {
  uint8_t opcode;
  uint8_t dst_index;
  uint8_t src_index;
  uint32_t C;
};
typedef struct V4_Instruction v4_instruction;

// Fills program with the height's program ending in a RET record; returns the instruction count.
int v4_random_math_init(v4_instruction* program, uint64_t height);
// Runs program on R0..R8; only R0..R3 change.
void v4_random_math_run(const v4_instruction* program, uint32_t* r);

#ifdef __cplusplus
}
#endif
