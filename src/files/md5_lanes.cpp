/*
 * Runs MD5 over several independent streams at once, one per lane, with state_ held word by word
 * so that one row carries the same word of every lane and loads as a single vector. A caller
 * resets a lane, feeds it whole blocks through Compress (every lane by the same count) or
 * CompressOne (one lane), then compresses the bytes Pad wrote after the data and reads HexDigest.
 * Both paths leave the same state for the same bytes, so a stream can switch between them at a
 * block boundary. Nothing here counts bytes or keeps a partial block: that is the caller's part.
 */
#include "files/md5_lanes.h"

#include <cstring>
#include <utility>

// The vector code is x86-64 only. On Windows it needs the build's unaligned vector moves
// (CMakeLists.txt): mingw-w64's GCC does not align the stack for spilled 32-byte registers.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    (!defined(_WIN32) || defined(ZANDREL_UNALIGNED_VECTOR_MOVES))
#define ZANDREL_MD5_LANES 1
#include <immintrin.h>
#else
// Pad, CompressOne and HexDigest do not depend on this switch, so single streams hash the same
// without the vector code.
#define ZANDREL_MD5_LANES 0
#endif

namespace zandrel::files {

namespace {

constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The row is the round and the column the step within its group of four: step 17 is in round 1,
// column 1, and rotates by 9.
constexpr int kS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The word of the block that step `step` adds.
constexpr int WordOf(int step) {
  // For example, step 17 is in round 1 and takes word (5 * 17 + 1) % 16 = 6; step 50 is in round 3
  // and takes 350 % 16 = 14.
  int round = step / 16;
  return round == 0   ? step
         : round == 1 ? (5 * step + 1) % 16
         : round == 2 ? (3 * step + 5) % 16
                      : (7 * step) % 16;
}

// One of the 64 steps on one stream: a = b + ((a + f(b, c, d) + w[g] + k) <<< s).
template <int kStep>
inline void StepOne(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* w) {
  constexpr int kRound = kStep / 16;
  uint32_t f;
  if constexpr (kRound == 0) {
    // Takes the bits of c where b is set and those of d elsewhere, without computing ~b.
    f = d ^ (b & (c ^ d));
  } else if constexpr (kRound == 1) {
    // The same selection with d as the selector: b where d is set, else c.
    f = c ^ (d & (b ^ c));
  } else if constexpr (kRound == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  uint32_t sum = a + f + w[WordOf(kStep)] + kK[kStep];
  constexpr int kBits = kS[kRound][kStep % 4];
  // The rotation counts lie between 4 and 23, so neither shift reaches 32, which would be
  // undefined.
  a = b + ((sum << kBits) | (sum >> (32 - kBits)));
}

// The steps in order; the roles of the four words turn by one each step.
template <size_t... kSteps>
inline void StepsOne(uint32_t* v, const uint32_t* w, std::index_sequence<kSteps...>) {
  (StepOne<static_cast<int>(kSteps)>(v[(4 - kSteps % 4) % 4], v[(5 - kSteps % 4) % 4],
                                     v[(6 - kSteps % 4) % 4], v[(7 - kSteps % 4) % 4], w),
   ...);
}

}  // namespace

// `total` is the length of the whole stream, not of its last piece, and `out` must directly follow
// the stream's last byte. The bytes written bring the stream to a block boundary: with 3 bytes
// left over, fill is 53 and 61 bytes are written, making 64. With 56 left over the length no
// longer fits in that block, so fill is 64 and 72 bytes are written, the most there can be.
size_t Md5Lanes::Pad(uint8_t* out, uint64_t total) {
  size_t rest = static_cast<size_t>(total % kBlock);
  size_t fill = rest < 56 ? 56 - rest : 120 - rest;
  out[0] = 0x80;
  // With 55 bytes left over fill is 1, and the length follows the 0x80 at once.
  std::memset(out + 1, 0, fill - 1);
  // The length is in bits, modulo 2^64, and is stored low byte first.
  uint64_t bits = total * 8;
  for (size_t i = 0; i < 8; ++i) out[fill + i] = static_cast<uint8_t>(bits >> (8 * i));
  return fill + 8;
}

// Answers kAvx2 even where the CPU has neither unit, so Available has to be asked before Compress
// is used.
Md5Lanes::Unit Md5Lanes::Best() { return Available(Unit::kAvx512) ? Unit::kAvx512 : Unit::kAvx2; }

Md5Lanes::Md5Lanes(Unit unit) : unit_(unit) {
  for (size_t lane = 0; lane < kLanes; ++lane) Reset(lane);
}

// Writes only this lane's column, so the other lanes can be in the middle of their streams. A lane
// that sat free while Compress ran has taken in unrelated bytes and needs this before a new
// stream.
void Md5Lanes::Reset(size_t lane) {
  for (size_t word = 0; word < 4; ++word) state_[word][lane] = kInit[word];
}

Md5Lanes::State Md5Lanes::Initial() { return {kInit[0], kInit[1], kInit[2], kInit[3]}; }

// The state is the four words alone. A stream resumed from it must stand at a block boundary, and
// its byte count has to be carried separately for Pad.
void Md5Lanes::Load(size_t lane, const State& state) {
  for (size_t word = 0; word < 4; ++word) state_[word][lane] = state[word];
}

Md5Lanes::State Md5Lanes::Save(size_t lane) const {
  return {state_[0][lane], state_[1][lane], state_[2][lane], state_[3][lane]};
}

// Uses no vector instructions, so it works whatever Available says. `data` may have any alignment,
// and zero blocks leave the state as it was.
void Md5Lanes::CompressOne(size_t lane, const uint8_t* data, size_t blocks) {
  uint32_t v[4] = {state_[0][lane], state_[1][lane], state_[2][lane], state_[3][lane]};
  for (size_t block = 0; block < blocks; ++block, data += kBlock) {
    uint32_t w[16];
    for (size_t k = 0; k < 16; ++k) {
      const uint8_t* p = data + 4 * k;
      // Built from single bytes, low byte first, so the result depends neither on the host's byte
      // order nor on alignment. Widening to uint32_t before the shift keeps a high bit in p[3] out
      // of a signed int's sign bit.
      w[k] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    uint32_t before[4] = {v[0], v[1], v[2], v[3]};
    // Step 0 changes v[0] from v[1], v[2] and v[3]; step 1 changes v[3] from v[0], v[1] and v[2].
    // As 64 is a multiple of four, the roles are back in place at the end and each word can be
    // added to its own earlier value.
    StepsOne(v, w, std::make_index_sequence<64>());
    for (size_t word = 0; word < 4; ++word) v[word] += before[word];
  }
  for (size_t word = 0; word < 4; ++word) state_[word][lane] = v[word];
}

// Only formats the state: the padding must have been compressed before, or the text is that of an
// unfinished hash.
std::string Md5Lanes::HexDigest(size_t lane) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (size_t word = 0; word < 4; ++word) {
    uint32_t value = state_[word][lane];
    for (size_t byte = 0; byte < 4; ++byte) {
      // The low byte of each word comes first: 0x67452301 prints as 01234567.
      uint8_t b = static_cast<uint8_t>(value >> (8 * byte));
      hex += kHex[b >> 4];
      hex += kHex[b & 0x0f];
    }
  }
  return hex;
}

#if ZANDREL_MD5_LANES

namespace {

// The target attribute enables AVX2 for these helpers alone, so the rest of the code still runs on
// CPUs without it. Being always inlined, they can be called only from functions whose target
// includes theirs.
#define ZANDREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Includes avx2 because CompressAvx512 also inlines Transpose; avx512vl provides the 256-bit forms
// of the AVX-512 instructions.
#define ZANDREL_AVX512 __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline

template <int kBits>
ZANDREL_AVX2 __m256i Rotl(__m256i x) {
  // AVX2 has no rotate instruction, hence two shifts joined.
  return _mm256_or_si256(_mm256_slli_epi32(x, kBits), _mm256_srli_epi32(x, 32 - kBits));
}

// The step's function of b, c and d.
template <int kRound>
ZANDREL_AVX2 __m256i Mix(__m256i b, __m256i c, __m256i d) {
  if constexpr (kRound == 0) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  } else if constexpr (kRound == 1) {
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
  } else if constexpr (kRound == 2) {
    return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
  } else {
    // There is no vector NOT either: an exclusive or with all ones inverts d.
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
  }
}

// The same with one instruction each: the truth tables of the four functions.
constexpr int kMixTable[4] = {0xca, 0xe4, 0x96, 0x39};

// One of the 64 steps: a = b + ((a + f(b, c, d) + w[g] + k) <<< s).
template <int kStep>
ZANDREL_AVX2 void Step(__m256i& a, __m256i b, __m256i c, __m256i d, const __m256i* w) {
  constexpr int kRound = kStep / 16;
  __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(a, Mix<kRound>(b, c, d)),
      _mm256_add_epi32(w[WordOf(kStep)], _mm256_set1_epi32(static_cast<int>(kK[kStep]))));
  a = _mm256_add_epi32(b, Rotl<kS[kRound][kStep % 4]>(sum));
}

// Immediates as template arguments: the unoptimised build takes nothing else.
template <int kTable>
ZANDREL_AVX512 __m256i Mix512(__m256i b, __m256i c, __m256i d) {
  // Each bit position looks up bit 4b + 2c + d of the table, so the argument order matters. In
  // round 0, b = 0, c = 0, d = 1 reads bit 1 of 0xca, which is 1, the bit of d.
  return _mm256_ternarylogic_epi32(b, c, d, kTable);
}

template <int kBits>
ZANDREL_AVX512 __m256i Rotl512(__m256i x) {
  return _mm256_rol_epi32(x, kBits);
}

template <int kStep>
ZANDREL_AVX512 void Step512(__m256i& a, __m256i b, __m256i c, __m256i d, const __m256i* w) {
  constexpr int kRound = kStep / 16;
  __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(a, Mix512<kMixTable[kRound]>(b, c, d)),
      _mm256_add_epi32(w[WordOf(kStep)], _mm256_set1_epi32(static_cast<int>(kK[kStep]))));
  a = _mm256_add_epi32(b, Rotl512<kS[kRound][kStep % 4]>(sum));
}

// The steps in order; the roles of the four words turn by one each step.
template <size_t... kSteps>
ZANDREL_AVX2 void Steps(__m256i* v, const __m256i* w, std::index_sequence<kSteps...>) {
  (Step<static_cast<int>(kSteps)>(v[(4 - kSteps % 4) % 4], v[(5 - kSteps % 4) % 4],
                                  v[(6 - kSteps % 4) % 4], v[(7 - kSteps % 4) % 4], w),
   ...);
}

template <size_t... kSteps>
ZANDREL_AVX512 void Steps512(__m256i* v, const __m256i* w, std::index_sequence<kSteps...>) {
  (Step512<static_cast<int>(kSteps)>(v[(4 - kSteps % 4) % 4], v[(5 - kSteps % 4) % 4],
                                     v[(6 - kSteps % 4) % 4], v[(7 - kSteps % 4) % 4], w),
   ...);
}

// Eight rows of eight words to eight columns: out[k] holds word k of every row.
ZANDREL_AVX2 void Transpose(const __m256i* r, __m256i* out) {
  // Unpacking works within each 128-bit half: t0 holds words 0 and 1 of rows 0 and 1 in its low
  // half, and words 4 and 5 in its high half.
  __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  // Now each half holds one word of four rows: u0 has word 0, then word 4, of rows 0 to 3, and u4
  // the same of rows 4 to 7.
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // 0x20 joins the low halves (words 0 to 3) and 0x31 the high halves (words 4 to 7), with rows 0
  // to 3 first.
  out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The blocks of all lanes: each block's words turned into columns, then the 64 steps.
#define ZANDREL_COMPRESS(steps)                                                                \
  __m256i v[4];                                                                                \
  for (int word = 0; word < 4; ++word) {                                                       \
    v[word] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[word]));                \
  }                                                                                            \
  for (size_t block = 0; block < blocks; ++block) {                                            \
    size_t at = block * Md5Lanes::kBlock;                                                      \
    __m256i rows[8];                                                                           \
    __m256i w[16];                                                                             \
    for (int half = 0; half < 2; ++half) {                                                     \
      for (size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {                                 \
        rows[lane] =                                                                           \
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[lane] + at + 32 * half)); \
      }                                                                                        \
      Transpose(rows, w + 8 * half);                                                           \
    }                                                                                          \
    __m256i before[4] = {v[0], v[1], v[2], v[3]};                                              \
    steps(v, w, std::make_index_sequence<64>());                                               \
    for (int word = 0; word < 4; ++word) v[word] = _mm256_add_epi32(v[word], before[word]);    \
  }                                                                                            \
  for (int word = 0; word < 4; ++word) {                                                       \
    _mm256_store_si256(reinterpret_cast<__m256i*>(state[word]), v[word]);                      \
  }

// The state rows are loaded and stored with aligned moves, so `state` must lie on a 32-byte
// boundary; the data may lie anywhere. Each block is read in two halves of 32 bytes, giving w[0]
// to w[7] and then w[8] to w[15].
__attribute__((target("avx2"))) void CompressAvx2(uint32_t (*state)[Md5Lanes::kLanes],
                                                  const uint8_t* const data[Md5Lanes::kLanes],
                                                  size_t blocks) {
  ZANDREL_COMPRESS(Steps)
}

__attribute__((target("avx2,avx512f,avx512vl"))) void CompressAvx512(
    uint32_t (*state)[Md5Lanes::kLanes], const uint8_t* const data[Md5Lanes::kLanes],
    size_t blocks) {
  ZANDREL_COMPRESS(Steps512)
}

}  // namespace

bool Md5Lanes::Available(Unit unit) {
  if (unit == Unit::kAvx512) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
  }
  return __builtin_cpu_supports("avx2");
}

// The CPU must support unit_, or the process dies on an illegal instruction. Every pointer in
// `data` is read for `blocks` whole blocks, free lanes included, so HashAhead points those at a
// lane in use. Every lane's state moves on, whether its result is wanted or not.
void Md5Lanes::Compress(const uint8_t* const data[kLanes], size_t blocks) {
  if (unit_ == Unit::kAvx512) {
    CompressAvx512(state_, data, blocks);
  } else {
    CompressAvx2(state_, data, blocks);
  }
}

#else

// HashAhead then turns its lanes off and hashes one file at a time on each thread.
bool Md5Lanes::Available(Unit) { return false; }

// Reads nothing and leaves the states unchanged.
void Md5Lanes::Compress(const uint8_t* const[kLanes], size_t) {}

#endif

}  // namespace zandrel::files
