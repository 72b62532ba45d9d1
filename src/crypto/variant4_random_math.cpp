#include "crypto/variant4_random_math.h"

#include <cstring>

#include "crypto/hash-extra.h"

namespace {

// Latency on the modelled processor, latency on an ideal machine, units that can run it.
constexpr int op_latency[V4_INSTRUCTION_COUNT] = {3, 2, 1, 2, 2, 1};
constexpr int asic_op_latency[V4_INSTRUCTION_COUNT] = {3, 1, 1, 1, 1, 1};
constexpr int op_alus[V4_INSTRUCTION_COUNT] = {1, 3, 3, 3, 3, 3};
constexpr int alu_count = 3;

// Bytes from repeated BLAKE-256 of a buffer seeded by the height.
class ByteSource {
 public:
  explicit ByteSource(uint64_t height) {
    for (int i = 0; i < 8; ++i) data_[i] = uint8_t(height >> (8 * i));
    data_[20] = 0xDA;
  }
  uint8_t byte() {
    refill(1);
    return data_[pos_++];
  }
  uint32_t word() {
    refill(4);
    uint32_t v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
                 uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }

 private:
  void refill(size_t n) {
    if (pos_ + n > sizeof data_) {
      hash_extra_blake(data_, sizeof data_, reinterpret_cast<char*>(data_));
      pos_ = 0;
    }
  }
  uint8_t data_[32] = {};
  size_t pos_ = sizeof data_;
};

inline uint32_t rotr32(uint32_t x, uint32_t n) {
  n &= 31;
  return n ? (x >> n) | (x << (32 - n)) : x;
}
inline uint32_t rotl32(uint32_t x, uint32_t n) {
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}

}  // namespace

extern "C" int v4_random_math_init(v4_instruction* code, uint64_t height) {
  ByteSource bytes(height);
  int code_size;
  bool r8_used;
  do {
    int latency[V4_REG_COUNT] = {};
    int asic_latency[V4_REG_COUNT] = {};
    bool alu_busy[TOTAL_LATENCY + 1][alu_count] = {};
    // Position, opcode and source tag of the instruction that last wrote each register.
    uint32_t inst_data[V4_REG_COUNT] = {0, 1, 2, 3, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    bool is_rotation[V4_REG_COUNT] = {};
    int rotate_count = 0;
    int num_retries = 0;
    int total_iterations = 0;
    code_size = 0;
    r8_used = false;

    while ((latency[0] < TOTAL_LATENCY || latency[1] < TOTAL_LATENCY || latency[2] < TOTAL_LATENCY ||
            latency[3] < TOTAL_LATENCY) &&
           num_retries < 64) {
      if (++total_iterations > 256) break;

      const uint8_t c = bytes.byte();
      int opcode;
      switch (c & 7) {
        case 0:
        case 1:
        case 2:
          opcode = MUL;
          break;
        case 3:
          opcode = ADD;
          break;
        case 4:
          opcode = SUB;
          break;
        case 5:
          opcode = bytes.byte() < 128 ? ROR : ROL;
          break;
        default:
          opcode = XOR;
          break;
      }
      const int dst = (c >> 3) & 3;
      int src = c >> 5;
      // A register combined with itself by these would cancel or double; use R8 instead.
      if ((opcode == ADD || opcode == SUB || opcode == XOR) && src == dst) src = 8;

      const bool rotation = opcode == ROR || opcode == ROL;
      if (rotation && is_rotation[dst]) continue;
      // The same operation from an equivalent source again would add little.
      if (opcode != MUL && (inst_data[dst] & 0xFFFF00) == (uint32_t(opcode) << 8) + ((inst_data[src] & 0xFF) << 16))
        continue;

      int t = latency[dst] > latency[src] ? latency[dst] : latency[src];
      int alu = -1;
      while (t < TOTAL_LATENCY) {
        for (int u = op_alus[opcode] - 1; u >= 0; --u) {
          if (alu_busy[t][u]) continue;
          if (opcode == ADD && alu_busy[t + 1][u]) continue;
          if (rotation && t < rotate_count * 2) continue;
          alu = u;
          break;
        }
        if (alu >= 0) break;
        ++t;
      }

      if (t > latency[dst] + 7) continue;
      if (t + op_latency[opcode] > TOTAL_LATENCY) {
        ++num_retries;
        continue;
      }

      if (rotation) ++rotate_count;
      alu_busy[t][alu] = true;
      if (opcode == ADD) alu_busy[t + 1][alu] = true;
      latency[dst] = t + op_latency[opcode];
      asic_latency[dst] =
          (asic_latency[dst] > asic_latency[src] ? asic_latency[dst] : asic_latency[src]) + asic_op_latency[opcode];
      is_rotation[dst] = rotation;
      inst_data[dst] = uint32_t(code_size) + (uint32_t(opcode) << 8) + ((inst_data[src] & 0xFF) << 16);

      code[code_size] = {uint8_t(opcode), uint8_t(dst), uint8_t(src), 0};
      if (src == 8) r8_used = true;
      if (opcode == ADD) code[code_size].C = bytes.word();
      if (++code_size >= NUM_INSTRUCTIONS_MIN) break;
    }

    // Fill up to the target latency of an ideal machine with ROR, MUL, MUL.
    const int k0 = code_size;
    while (code_size < NUM_INSTRUCTIONS_MAX && asic_latency[0] < TOTAL_LATENCY && asic_latency[1] < TOTAL_LATENCY &&
           asic_latency[2] < TOTAL_LATENCY && asic_latency[3] < TOTAL_LATENCY) {
      int min_idx = 0, max_idx = 0;
      for (int i = 1; i < 4; ++i) {
        if (asic_latency[i] < asic_latency[min_idx]) min_idx = i;
        if (asic_latency[i] > asic_latency[max_idx]) max_idx = i;
      }
      static constexpr uint8_t pattern[3] = {ROR, MUL, MUL};
      const uint8_t opcode = pattern[(code_size - k0) % 3];
      asic_latency[min_idx] = asic_latency[max_idx] + asic_op_latency[opcode];
      code[code_size++] = {opcode, uint8_t(min_idx), uint8_t(max_idx), 0};
    }
  } while (!r8_used || code_size < NUM_INSTRUCTIONS_MIN);

  code[code_size] = {RET, 0, 0, 0};
  return code_size;
}

// One slot per possible position, so the dispatch has no loop counter.
#define ZELD_V4_STEP(i)                 \
  {                                     \
    const v4_instruction op = code[i];  \
    const uint32_t s = r[op.src_index]; \
    uint32_t& d = r[op.dst_index];      \
    switch (op.opcode) {                \
      case MUL:                         \
        d *= s;                         \
        break;                          \
      case ADD:                         \
        d += s + op.C;                  \
        break;                          \
      case SUB:                         \
        d -= s;                         \
        break;                          \
      case ROR:                         \
        d = rotr32(d, s);               \
        break;                          \
      case ROL:                         \
        d = rotl32(d, s);               \
        break;                          \
      case XOR:                         \
        d ^= s;                         \
        break;                          \
      default:                          \
        return;                         \
    }                                   \
  }
// The formatter reflows this macro differently on each pass.
// clang-format off
#define ZELD_V4_STEP10(i)                                                                                 \
  ZELD_V4_STEP(i) ZELD_V4_STEP(i + 1) ZELD_V4_STEP(i + 2) ZELD_V4_STEP(i + 3) ZELD_V4_STEP(i + 4)        \
  ZELD_V4_STEP(i + 5) ZELD_V4_STEP(i + 6) ZELD_V4_STEP(i + 7) ZELD_V4_STEP(i + 8) ZELD_V4_STEP(i + 9)
// clang-format on

extern "C" void v4_random_math_run(const v4_instruction* code, uint32_t* r) {
  ZELD_V4_STEP10(0)
  ZELD_V4_STEP10(10)
  ZELD_V4_STEP10(20)
  ZELD_V4_STEP10(30)
  ZELD_V4_STEP10(40)
  ZELD_V4_STEP10(50)
  ZELD_V4_STEP10(60)
}
