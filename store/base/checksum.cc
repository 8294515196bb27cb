#include "store/base/checksum.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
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
// is x^0, bit 0 x^31), as the CRC state holds them.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^e modulo the polynomial.
constexpr uint32_t PowerModP(uint64_t e) {
  uint32_t result = 1u << 31;  // 1
  uint32_t square = 1u << 30;  // x
  for (; e != 0; e >>= 1) {
    if (e & 1) result = MultiplyModP(square, result);
    square = MultiplyModP(square, square);
  }
  return result;
}

// Long runs are folded with carry-less multiplication, 64 bytes a round:
// a 16-byte block, as the polynomial A of its 128 bits (the first bit sent
// the highest), is A_hi x^64 + A_lo with A_hi in its low quadword, and A
// x^d is congruent to A_hi (x^(d+64) mod P) + A_lo (x^d mod P), a product
// of under 97 bits that is added into the block d bits on. A carry-less
// product of two reflected quadwords comes out as the reflected product
// times x, so each constant is one power short. The last block left is
// what the message is congruent to, and the CRC instruction over its 16
// bytes from zero is the state after it.
constexpr uint64_t FoldConstant(uint64_t d) {
  return uint64_t{PowerModP(d - 1)} << 32;
}

__attribute__((target("sse4.2,pclmul"))) __m128i Fold(__m128i block,
                                                      __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                       _mm_clmulepi64_si128(block, constants, 0x11));
}

// The constants for folding a block over `bits`, worked out by the
// compiler: the low quadword's multiplier for the block's low (first) half,
// the high for its high half.
struct FoldConstants {
  uint64_t low, high;
};
constexpr FoldConstants FoldOver(uint64_t bits) {
  return {FoldConstant(bits + 64), FoldConstant(bits)};
}
constexpr FoldConstants kOver128 = FoldOver(128), kOver256 = FoldOver(256),
                        kOver384 = FoldOver(384), kOver512 = FoldOver(512);

__attribute__((target("sse4.2,pclmul"))) __m128i Vector(FoldConstants k) {
  return _mm_set_epi64x(static_cast<int64_t>(k.high),
                        static_cast<int64_t>(k.low));
}

uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The processor's own CRC-32C instruction, where it has one.
__attribute__((target("sse4.2"))) uint32_t Hardware(const uint8_t* p, size_t n,
                                                    uint32_t c) {
  uint64_t c64 = c;
  while (n >= 8) {
    c64 = _mm_crc32_u64(c64, Load64(p));
    p += 8;
    n -= 8;
  }
  c = static_cast<uint32_t>(c64);
  while (n--) c = _mm_crc32_u8(c, *p++);
  return c;
}

// Below this many bytes the CRC instruction alone is as quick.
constexpr size_t kFoldFrom = 256;

// With the carry-less multiply instruction too: the whole blocks of 64
// bytes folded, the rest as above. At least 64 bytes.
__attribute__((target("sse4.2,pclmul"))) uint32_t Folded(const uint8_t* p,
                                                         size_t n, uint32_t c) {
  auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // The state goes into the first four bytes: a CRC from state s over data
  // is the CRC from zero over the data with s added to its start.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i over512 = Vector(kOver512);
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(Fold(x0, over512), load(p));
    x1 = _mm_xor_si128(Fold(x1, over512), load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, over512), load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, over512), load(p + 48));
  }
  __m128i x =
      _mm_xor_si128(Fold(x0, Vector(kOver384)), Fold(x1, Vector(kOver256)));
  x = _mm_xor_si128(x, _mm_xor_si128(Fold(x2, Vector(kOver128)), x3));
  uint64_t c64 = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(x)));
  c64 = _mm_crc32_u64(c64, static_cast<uint64_t>(_mm_extract_epi64(x, 1)));
  return Hardware(p, n, static_cast<uint32_t>(c64));
}

// The same folding four blocks to a register with the 512-bit carry-less
// multiply: four registers, 256 bytes a round, then folded into one, that
// one on over whole blocks of 64, and its four blocks into one as above.
// At least 256 bytes.
constexpr FoldConstants kOver1024 = FoldOver(1024), kOver1536 = FoldOver(1536),
                        kOver2048 = FoldOver(2048);

#define LINTEL_WIDE_TARGET \
  __attribute__((target("sse4.2,pclmul,avx512f,vpclmulqdq")))

LINTEL_WIDE_TARGET __m512i LoadWide(const uint8_t* at) {
  return _mm512_loadu_si512(at);
}

// Block `j` of the four. (The masked form, as the plain one's header
// leaves a value unset that the compiler warns of.)
template <int j>
LINTEL_WIDE_TARGET __m128i Lane(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(0xF, x, j);
}

LINTEL_WIDE_TARGET __m512i Wide(FoldConstants k) {
  const auto low = static_cast<int64_t>(k.low);
  const auto high = static_cast<int64_t>(k.high);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

LINTEL_WIDE_TARGET __m512i FoldWide(__m512i block, __m512i constants,
                                    __m512i onto) {
  return _mm512_ternarylogic_epi64(
      _mm512_clmulepi64_epi128(block, constants, 0x00),
      _mm512_clmulepi64_epi128(block, constants, 0x11), onto, 0x96);
}

LINTEL_WIDE_TARGET uint32_t FoldedWide(const uint8_t* p, size_t n, uint32_t c) {
  __m512i x0 = _mm512_xor_si512(
      LoadWide(p),
      _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i x1 = LoadWide(p + 64), x2 = LoadWide(p + 128), x3 = LoadWide(p + 192);
  p += 256;
  n -= 256;
  const __m512i over2048 = Wide(kOver2048);
  for (; n >= 256; p += 256, n -= 256) {
    x0 = FoldWide(x0, over2048, LoadWide(p));
    x1 = FoldWide(x1, over2048, LoadWide(p + 64));
    x2 = FoldWide(x2, over2048, LoadWide(p + 128));
    x3 = FoldWide(x3, over2048, LoadWide(p + 192));
  }
  __m512i x = FoldWide(x0, Wide(kOver1536), x3);
  x = FoldWide(x1, Wide(kOver1024), x);
  x = FoldWide(x2, Wide(kOver512), x);
  const __m512i over512 = Wide(kOver512);
  for (; n >= 64; p += 64, n -= 64) x = FoldWide(x, over512, LoadWide(p));
  __m128i y = _mm_xor_si128(Fold(Lane<0>(x), Vector(kOver384)),
                            Fold(Lane<1>(x), Vector(kOver256)));
  y = _mm_xor_si128(
      y, _mm_xor_si128(Fold(Lane<2>(x), Vector(kOver128)), Lane<3>(x)));
  uint64_t c64 = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(y)));
  c64 = _mm_crc32_u64(c64, static_cast<uint64_t>(_mm_extract_epi64(y, 1)));
  return Hardware(p, n, static_cast<uint32_t>(c64));
}
#undef LINTEL_WIDE_TARGET

// Each way the CRC can be had, with the state not inverted.
uint32_t ByInstruction(const uint8_t* p, size_t n, uint32_t c) {
  return Hardware(p, n, c);
}
uint32_t ByFolding(const uint8_t* p, size_t n, uint32_t c) {
  return n >= kFoldFrom ? Folded(p, n, c) : Hardware(p, n, c);
}
uint32_t ByWideFolding(const uint8_t* p, size_t n, uint32_t c) {
  return n >= kFoldFrom ? FoldedWide(p, n, c) : Hardware(p, n, c);
}
#endif

using Way = uint32_t (*)(const uint8_t*, size_t, uint32_t);

// The ways this processor has, the quickest last.
std::vector<std::pair<const char*, Way>> Ways() {
  std::vector<std::pair<const char*, Way>> ways = {{"tables", Software}};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse4.2")) return ways;
  ways.emplace_back("instruction", ByInstruction);
  if (!__builtin_cpu_supports("pclmul")) return ways;
  ways.emplace_back("folding", ByFolding);
  if (__builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("vpclmulqdq")) {
    ways.emplace_back("wide folding", ByWideFolding);
  }
#endif
  return ways;
}

}  // namespace

uint32_t Crc32c(std::span<const uint8_t> data, uint32_t crc) {
  // Chosen at the first call.
  static const Way best = Ways().back().second;
  return ~best(data.data(), data.size(), ~crc);
}

namespace internal {
uint32_t Crc32cSoftware(std::span<const uint8_t> data, uint32_t crc) {
  return ~Software(data.data(), data.size(), ~crc);
}

std::vector<Crc32cWay> Crc32cWays() {
  std::vector<Crc32cWay> out;
  for (const auto& named : Ways()) {
    const Way way = named.second;
    out.push_back(
        {named.first, [way](std::span<const uint8_t> data, uint32_t crc) {
           return ~way(data.data(), data.size(), ~crc);
         }});
  }
  return out;
}
}  // namespace internal

}  // namespace lintel::store
