#include "crypto/cryptonight_r_jit.h"

#include <array>
#include <cstring>

namespace {

// Machine register numbers of R0..R8: EBX, ESI, EDI, EBP, ESP, R15D, EAX, EDX, R9D.
constexpr uint8_t machine_reg[V4_REG_COUNT] = {3, 6, 7, 5, 4, 15, 0, 2, 9};
constexpr uint8_t reg_r8 = 8;

// Copy RDI to R10; push RBX, RBP, R15; save RSP in R11; load R0..R8 from [R10].
constexpr uint8_t prologue_bytes[crypto::cnr_jit::prologue_size] = {
    0x4C, 0x8B, 0xD7, 0x53, 0x55, 0x41, 0x57, 0x4C, 0x8B, 0xDC, 0x41, 0x8B, 0x1A, 0x41, 0x8B,
    0x72, 0x04, 0x41, 0x8B, 0x7A, 0x08, 0x41, 0x8B, 0x6A, 0x0C, 0x41, 0x8B, 0x62, 0x10, 0x45,
    0x8B, 0x7A, 0x14, 0x41, 0x8B, 0x42, 0x18, 0x41, 0x8B, 0x52, 0x1C, 0x45, 0x8B, 0x4A, 0x20};
// Restore RSP; store R0..R3; pop R15, RBP, RBX; return.
constexpr uint8_t epilogue_bytes[crypto::cnr_jit::epilogue_size] = {0x49, 0x8B, 0xE3, 0x41, 0x89, 0x1A, 0x41, 0x89,
                                                                    0x72, 0x04, 0x41, 0x89, 0x7A, 0x08, 0x41, 0x89,
                                                                    0x6A, 0x0C, 0x41, 0x5F, 0x5D, 0x5B, 0xC3};

constexpr uint8_t modrm(uint8_t reg, uint8_t rm) { return uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7)); }

// Register-to-register forms "op r/m32, r32" (source in the reg field).
void emit_rm_reg(std::vector<uint8_t>& out, uint8_t op, uint8_t dst, uint8_t src) {
  if (src >= 8) out.push_back(0x44);  // REX.R
  out.push_back(op);
  out.push_back(modrm(src, dst));
}

struct Templates {
  std::array<std::vector<uint8_t>, 256> instructions, mov;
};

Templates encode_templates() {
  Templates t;
  for (int index = 0; index < 256; ++index) {
    const int kind = index & 7, dst = (index >> 3) & 3, field = index >> 5;
    const uint8_t d = machine_reg[dst];
    // A source field equal to the destination means R8 for ADD, SUB and XOR, the register itself otherwise.
    const bool self = field == dst;
    const uint8_t s_combining = self ? machine_reg[reg_r8] : machine_reg[field];
    const uint8_t s_plain = machine_reg[field];
    std::vector<uint8_t>& out = t.instructions[index];
    switch (kind) {
      case 0:
      case 1:
      case 2:                                   // IMUL D, S
        if (s_plain >= 8) out.push_back(0x41);  // REX.B
        out.insert(out.end(), {0x0F, 0xAF, modrm(d, s_plain)});
        break;
      case 3:  // ADD D, S; ADD D, imm32 (placeholder)
        emit_rm_reg(out, 0x01, d, s_combining);
        out.insert(out.end(), {0x81, modrm(0, d), 0xFF, 0xFF, 0xFF, 0x7F});
        break;
      case 4:
        emit_rm_reg(out, 0x29, d, s_combining);
        break;  // SUB D, S
      case 5:
        out.insert(out.end(), {0xD3, modrm(1, d)});
        break;  // ROR D, CL
      case 6:
        out.insert(out.end(), {0xD3, modrm(0, d)});
        break;  // ROL D, CL
      case 7:
        emit_rm_reg(out, 0x31, d, s_combining);
        break;  // XOR D, S
    }
    if (kind == 5 || kind == 6) emit_rm_reg(t.mov[index], 0x89, 1 /* ECX */, s_plain);
  }
  return t;
}

const Templates& templates() {
  static const Templates t = encode_templates();
  return t;
}

}  // namespace

const std::vector<uint8_t>& crypto::cnr_jit::instruction_template(int index) { return templates().instructions[index]; }
const std::vector<uint8_t>& crypto::cnr_jit::rotation_count_template(int index) { return templates().mov[index]; }
const uint8_t* crypto::cnr_jit::prologue() { return prologue_bytes; }
const uint8_t* crypto::cnr_jit::epilogue() { return epilogue_bytes; }

extern "C" int v4_generate_JIT_code(const v4_instruction* code, void* buffer, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint8_t* const end = p + size;
  auto append = [&](const uint8_t* bytes, size_t n) {
    if (n > size_t(end - p)) return false;
    std::memcpy(p, bytes, n);
    p += n;
    return true;
  };
  if (!append(prologue_bytes, sizeof prologue_bytes)) return -1;

  const Templates& t = templates();
  // The register whose value ECX holds, or -1.
  int prev_rot_src = -1;
  for (;; ++code) {
    const v4_instruction inst = *code;
    if (inst.opcode == RET) break;
    const int kind = inst.opcode == MUL ? 0 : inst.opcode + 2;
    const int field = inst.src_index == reg_r8 ? inst.dst_index : inst.src_index;
    const int index = kind | inst.dst_index << 3 | field << 5;

    if (inst.opcode == ROR || inst.opcode == ROL) {
      if (inst.src_index != prev_rot_src) {
        if (!append(t.mov[index].data(), t.mov[index].size())) return -1;
        prev_rot_src = inst.src_index;
      }
    }
    if (inst.dst_index == prev_rot_src) prev_rot_src = -1;

    const std::vector<uint8_t>& tpl = t.instructions[index];
    if (!append(tpl.data(), tpl.size())) return -1;
    if (inst.opcode == ADD) {
      const uint8_t c[4] = {uint8_t(inst.C), uint8_t(inst.C >> 8), uint8_t(inst.C >> 16), uint8_t(inst.C >> 24)};
      std::memcpy(p - 4, c, 4);
    }
  }
  if (!append(epilogue_bytes, sizeof epilogue_bytes)) return -1;
  return 0;
}
