#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zandrel::files {

// MD5 of several streams at once, one stream in each 32-bit lane of the CPU's vector unit
// (AVX2 on x86-64). MD5 is one long chain of dependent steps, so a single stream leaves most
// of a core idle; eight streams side by side hash about three times as many bytes per second
// (five with AVX-512's instructions).
// Only whole 64-byte blocks go in; the caller appends each stream's padding (Pad).
class Md5Lanes {
 public:
  static constexpr size_t kLanes = 8;
  static constexpr size_t kBlock = 64;
  // The most bytes Pad writes.
  static constexpr size_t kMaxPadding = kBlock + 8;

  // The vector units it runs on: AVX2, or AVX2 with the rotations and three-input logic of
  // AVX-512 (on the same 256-bit registers), which take half the instructions per step.
  enum class Unit { kAvx2, kAvx512 };
  // Whether this CPU (and this build) can run it on `unit`.
  static bool Available(Unit unit);
  // Whether it can run at all; when not, nothing else here may be called.
  static bool Available() { return Available(Unit::kAvx2); }
  // The best unit this CPU has.
  static Unit Best();

  // The four chaining words of one stream between blocks, so that a stream may go through
  // any lane of any Md5Lanes from one call to the next.
  using State = std::array<uint32_t, 4>;
  // The state of a stream before its first block.
  static State Initial();

  explicit Md5Lanes(Unit unit = Best());
  // Starts lane `lane` on a new stream.
  void Reset(size_t lane);
  // Puts the stream of `state` in lane `lane`, and reads back the state of a lane's stream.
  void Load(size_t lane, const State& state);
  State Save(size_t lane) const;
  // Hashes `blocks` 64-byte blocks from each lane's `data`. A lane whose stream is done or
  // not started may point anywhere readable (its state is then meaningless until Reset).
  void Compress(const uint8_t* const data[kLanes], size_t blocks);
  // Hashes `blocks` blocks of one lane's stream alone, without the vector unit: faster than
  // Compress while only one or two streams are left.
  void CompressOne(size_t lane, const uint8_t* data, size_t blocks);
  // The digest of a lane's stream (32 lower-case hex digits), once its padding went through.
  std::string HexDigest(size_t lane) const;

  // Writes at `out` the padding that ends a stream of `total` bytes, where `out` follows the
  // stream's last total % 64 bytes, so that they and the padding make whole blocks; returns
  // how many bytes it wrote (9 to kMaxPadding).
  static size_t Pad(uint8_t* out, uint64_t total);

 private:
  // The four words of every lane: state_[word][lane].
  alignas(32) uint32_t state_[4][kLanes];
  Unit unit_;
};

}  // namespace zandrel::files
