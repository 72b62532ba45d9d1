#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cryptonight_r_jit.h"
#include "crypto/variant4_random_math.h"
#include "slow_hash_test_util.h"

using slow_hash_test::to_hex;
namespace jit = crypto::cnr_jit;

namespace {

struct Program {
  v4_instruction code[V4_PROGRAM_SIZE];
  int count;
  explicit Program(uint64_t height) { count = v4_random_math_init(code, height); }
};

std::string hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }

// The records up to and including RET, field by field (the struct has padding).
std::string text(const Program& p) {
  std::string s;
  for (int i = 0; i <= p.count; ++i) {
    const v4_instruction& in = p.code[i];
    s += std::to_string(in.opcode) + ' ' + std::to_string(in.dst_index) + ' ' + std::to_string(in.src_index) + ' ' +
         std::to_string(in.C) + ';';
  }
  return s;
}

TEST(CryptonightRProgram, Shape) {
  for (uint64_t height = 0; height < 3000; height += 3) {
    const Program p(height * 7919);
    ASSERT_GE(p.count, NUM_INSTRUCTIONS_MIN) << height;
    ASSERT_LE(p.count, NUM_INSTRUCTIONS_MAX) << height;
    ASSERT_EQ(p.code[p.count].opcode, RET);
    bool r8_used = false;
    for (int i = 0; i < p.count; ++i) {
      const v4_instruction& in = p.code[i];
      ASSERT_LT(in.opcode, RET) << height << " at " << i;
      ASSERT_LT(in.dst_index, 4) << "only R0..R3 are written";
      ASSERT_LE(in.src_index, 8);
      if (in.opcode == ADD || in.opcode == SUB || in.opcode == XOR) {
        ASSERT_NE(in.src_index, in.dst_index);
      }
      if (in.opcode != ADD) {
        ASSERT_EQ(in.C, 0u);
      }
      r8_used |= in.src_index == 8;
    }
    ASSERT_TRUE(r8_used) << height;
  }
}

TEST(CryptonightRProgram, DeterminedByTheWholeHeight) {
  const Program a(1806260);
  Program on_thread(0);
  std::thread([&] { on_thread = Program(1806260); }).join();
  EXPECT_EQ(text(a), text(on_thread));
  EXPECT_EQ(text(a), text(Program(1806260)));

  // Heights differing only in their top byte seed different streams.
  const Program low(5), high(5 | (uint64_t(1) << 56));
  EXPECT_NE(text(low), text(high));
}

TEST(CryptonightRProgram, InterpreterArithmetic) {
  struct Row {
    uint8_t opcode;
    uint8_t dst, src;
    uint32_t c, d_in, s_in, expected;
  };
  const Row rows[] = {
      {ADD, 0, 5, 1, 7, 0xFFFFFFFF, 7},  // wraps modulo 2^32
      {SUB, 1, 6, 0, 1, 2, 0xFFFFFFFF},           {MUL, 2, 7, 0, 0x10001, 0x10001, 0x20001},
      {ROR, 3, 4, 0, 0x80000001, 33, 0xC0000000},  // by 33 mod 32 = 1
      {ROL, 0, 4, 0, 0x80000001, 64, 0x80000001},  // a multiple of 32 changes nothing
      {ROL, 1, 8, 0, 0x80000001, 1, 0x00000003},  {XOR, 2, 8, 0, 0xF0F0F0F0, 0xFFFF0000, 0x0F0FF0F0},
  };
  for (const Row& r : rows) {
    v4_instruction code[2] = {{r.opcode, r.dst, r.src, r.c}, {RET, 0, 0, 0}};
    uint32_t regs[V4_REG_COUNT] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    regs[r.src] = r.s_in;
    regs[r.dst] = r.d_in;
    v4_random_math_run(code, regs);
    EXPECT_EQ(regs[r.dst], r.expected) << int(r.opcode);
  }
  // A register used as its own source is read before it changes.
  v4_instruction square[2] = {{MUL, 1, 1, 0}, {RET, 0, 0, 0}};
  uint32_t regs[V4_REG_COUNT] = {0, 9};
  v4_random_math_run(square, regs);
  EXPECT_EQ(regs[1], 81u);
}

TEST(CryptonightRJit, Templates) {
  EXPECT_EQ(hex(jit::instruction_template(3)), "4401cb81c3ffffff7f");
  EXPECT_EQ(hex(jit::instruction_template(11)), "01de81c6ffffff7f");
  EXPECT_EQ(hex(jit::instruction_template(163)), "4401fb81c3ffffff7f");
  EXPECT_EQ(hex(jit::instruction_template(8)), "0faff3");
  EXPECT_EQ(hex(jit::instruction_template(1 | 0 << 3 | 5 << 5)), "410fafdf");   // MUL R0, R5 (IMUL EBX, R15D)
  EXPECT_EQ(hex(jit::instruction_template(4 | 2 << 3 | 2 << 5)), "4429cf");     // SUB R2, R8
  EXPECT_EQ(hex(jit::instruction_template(7 | 3 << 3 | 1 << 5)), "31f5");       // XOR R3, R1
  EXPECT_EQ(hex(jit::instruction_template(5 | 1 << 3)), "d3ce");                // ROR R1, CL
  EXPECT_EQ(hex(jit::instruction_template(6 | 1 << 3)), "d3c6");                // ROL R1, CL
  EXPECT_EQ(hex(jit::rotation_count_template(5 | 0 << 3 | 5 << 5)), "4489f9");  // MOV ECX, R15D
  EXPECT_EQ(hex(jit::rotation_count_template(6 | 0 << 3 | 0 << 5)), "89d9");    // MOV ECX, EBX
  EXPECT_TRUE(jit::rotation_count_template(3).empty());

  for (int i = 0; i < 256; ++i) {
    const int kind = i & 7;
    const size_t n = jit::instruction_template(i).size();
    if (kind == 3) {
      EXPECT_TRUE(n == 8 || n == 9) << i;
    }
    if (kind == 5 || kind == 6) {
      EXPECT_EQ(n, 2u) << i;
    }
    EXPECT_LE(n + jit::rotation_count_template(i).size(), 9u) << i;
  }

  EXPECT_EQ(to_hex(jit::prologue(), jit::prologue_size),
            "4c8bd7535541574c8bdc418b1a418b7204418b7a08418b6a0c418b6210458b7a14418b4218418b521c458b4a20");
}

std::vector<uint8_t> compile(const std::vector<v4_instruction>& code, size_t size, int* result) {
  std::vector<uint8_t> buf(size + 16, 0xCC);
  *result = v4_generate_JIT_code(code.data(), buf.data(), size);
  return buf;
}

TEST(CryptonightRJit, Generation) {
  const std::string prologue = to_hex(jit::prologue(), jit::prologue_size);
  const std::string epilogue = to_hex(jit::epilogue(), jit::epilogue_size);
  EXPECT_EQ(epilogue, "498be341891a4189720441897a0841896a0c415f5d5bc3");

  int rc;
  // ADD with the placeholder constant emits its template unchanged.
  std::vector<v4_instruction> add = {{ADD, 0, 8, 0x7FFFFFFF}, {RET, 0, 0, 0}};
  std::vector<uint8_t> out = compile(add, 4096, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(to_hex(out.data(), 45 + 9 + 23), prologue + "4401cb81c3ffffff7f" + epilogue);
  add[0].C = 0x12345678;
  out = compile(add, 4096, &rc);
  EXPECT_EQ(to_hex(out.data() + 45, 9), "4401cb81c378563412");

  // Rotation counts: loaded once for an unchanged source, again after the source was written.
  const std::vector<v4_instruction> rot = {{ROR, 0, 5, 0}, {ROL, 1, 5, 0}, {ROR, 2, 2, 0},
                                           {ROL, 3, 2, 0}, {ROR, 0, 1, 0}, {RET, 0, 0, 0}};
  out = compile(rot, 4096, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(to_hex(out.data() + 45, 19),
            "4489f9d3cb"  // MOV ECX, R15D; ROR EBX, CL
            "d3c6"        // ROL ESI, CL (ECX still holds R5)
            "89f9d3cf"    // MOV ECX, EDI; ROR EDI, CL (R2 changes, so ECX is stale)
            "89f9d3c5"    // MOV ECX, EDI again; ROL EBP, CL
            "89f1d3cb");  // another source: MOV ECX, ESI; ROR EBX, CL
  EXPECT_EQ(to_hex(out.data() + 45 + 19, 23), epilogue);

  // Size limits: nothing fits below the prologue; an exact fit succeeds.
  const std::vector<v4_instruction> empty = {{RET, 0, 0, 0}};
  compile(empty, 44, &rc);
  EXPECT_EQ(rc, -1);
  compile(add, 45 + 9 + 23, &rc);
  EXPECT_EQ(rc, 0);
  compile(add, 45 + 9 + 22, &rc);
  EXPECT_EQ(rc, -1);

  // The largest program stays within 698 bytes.
  std::vector<v4_instruction> worst(NUM_INSTRUCTIONS_MAX, v4_instruction{ADD, 0, 5, 1});
  worst.push_back({RET, 0, 0, 0});
  compile(worst, 698, &rc);
  EXPECT_EQ(rc, 0);
}

// A page written first and only then made executable.
class CodePage {
 public:
  CodePage() { page_ = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
  ~CodePage() {
    if (page_ != MAP_FAILED) munmap(page_, 4096);
  }
  bool ok() const { return page_ != MAP_FAILED; }
  v4_random_math_JIT_func load(const v4_instruction* code) {
    if (mprotect(page_, 4096, PROT_READ | PROT_WRITE) != 0) return nullptr;
    if (v4_generate_JIT_code(code, page_, 4096) != 0) return nullptr;
    if (mprotect(page_, 4096, PROT_READ | PROT_EXEC) != 0) return nullptr;
    return reinterpret_cast<v4_random_math_JIT_func>(page_);
  }

 private:
  void* page_;
};

TEST(CryptonightRJit, CompiledEqualsInterpreted) {
  CodePage page;
  ASSERT_TRUE(page.ok());
  std::mt19937_64 rng(42);
  // 10000 programs, two register sets each.
  for (int program = 0; program < 10000; ++program) {
    const Program p(rng());
    const v4_random_math_JIT_func fn = page.load(p.code);
    ASSERT_NE(fn, nullptr);
    for (int k = 0; k < 2; ++k) {
      uint32_t a[V4_REG_COUNT], b[V4_REG_COUNT];
      for (auto& r : a) r = uint32_t(rng());
      std::memcpy(b, a, sizeof a);
      v4_random_math_run(p.code, a);
      fn(b);
      ASSERT_EQ(to_hex(a, sizeof a), to_hex(b, sizeof b)) << "program " << program;
    }
  }
}

}  // namespace
