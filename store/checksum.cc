#include "store/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace lintel::store {
namespace {

// The reflected polynomial.
constexpr uint32_t kPolynomial = 0x82F63B78u;

// Slicing-by-8 tables for it.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int s = 1; s < 8; ++s) {
      t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
  }
  return t;
}

constexpr auto kTables = MakeTables();

uint32_t Software(const uint8_t* p, size_t n, uint32_t c) {
  while (n >= 8) {
    const uint32_t lo =
        c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^
        kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)
// Products of polynomials modulo the CRC's, in its reflected form (bit 31
// is x^0): what moves a CRC state past a run of zero bytes.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial.
constexpr uint32_t ShiftOver(size_t bytes) {
  uint32_t result = 1u << 31;  // 1
  uint32_t square = 1u << 23;  // x^8
  for (size_t n = bytes; n != 0; n >>= 1) {
    if (n & 1) result = MultiplyModP(square, result);
    square = MultiplyModP(square, square);
  }
  return result;
}

// The instruction takes three cycles and can start one a cycle, so three
// runs of kStream bytes go side by side and are joined after: a key page
// (4,092 bytes under its CRC) is one such block and a short tail.
constexpr size_t kStream = 1360;
static_assert(kStream % 8 == 0);
constexpr uint32_t kOverOne = ShiftOver(kStream);
constexpr uint32_t kOverTwo = ShiftOver(2 * kStream);

uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The processor's own CRC-32C instruction, where it has one.
__attribute__((target("sse4.2"))) uint32_t Hardware(const uint8_t* p, size_t n,
                                                    uint32_t c) {
  uint64_t c64 = c;
  while (n >= 3 * kStream) {
    uint64_t c1 = 0, c2 = 0;
    for (size_t i = 0; i < kStream; i += 8) {
      c64 = _mm_crc32_u64(c64, Load64(p + i));
      c1 = _mm_crc32_u64(c1, Load64(p + kStream + i));
      c2 = _mm_crc32_u64(c2, Load64(p + 2 * kStream + i));
    }
    // The state after all three: each earlier run's carried past the runs
    // after it, as if they were zeros, plus what those runs add from zero.
    c64 = MultiplyModP(kOverTwo, static_cast<uint32_t>(c64)) ^
          MultiplyModP(kOverOne, static_cast<uint32_t>(c1)) ^
          static_cast<uint32_t>(c2);
    p += 3 * kStream;
    n -= 3 * kStream;
  }
  while (n >= 8) {
    c64 = _mm_crc32_u64(c64, Load64(p));
    p += 8;
    n -= 8;
  }
  c = static_cast<uint32_t>(c64);
  while (n--) c = _mm_crc32_u8(c, *p++);
  return c;
}

bool HasHardware() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32c(std::span<const uint8_t> data, uint32_t crc) {
#if defined(__x86_64__)
  if (HasHardware()) return ~Hardware(data.data(), data.size(), ~crc);
#endif
  return ~Software(data.data(), data.size(), ~crc);
}

namespace internal {
uint32_t Crc32cSoftware(std::span<const uint8_t> data, uint32_t crc) {
  return ~Software(data.data(), data.size(), ~crc);
}
}  // namespace internal

}  // namespace lintel::store
