/*
 * Hashes many random streams side by side through Md5Lanes and compares each digest with
 * platform::Md5Hex. A free lane takes the next stream, padded in a buffer of its own; the lanes
 * then advance together by one block count, and a lane that reaches the end of its stream gives
 * its digest and is free again. The loop ends when no lane holds a stream and none is left to hand
 * out.
 */
#include "files/md5_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace zandrel::files {
namespace {

// Streams of every length around the block and padding edges, and longer ones, hashed side by
// side as the lanes free up, now and then one by one; each digest is the plain MD5's.
class Md5LanesTest : public ::testing::TestWithParam<Md5Lanes::Unit> {};

TEST_P(Md5LanesTest, StreamsOfEveryLengthSideBySide) {
  if (!Md5Lanes::Available(GetParam())) GTEST_SKIP() << "this CPU or build lacks the unit";
  std::vector<size_t> lengths = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128};
  for (size_t n : {1000u, 4096u, 65536u, 100003u, 1u << 20}) lengths.push_back(n);
  std::mt19937 random(7);
  std::vector<std::string> streams;
  for (int round = 0; round < 3; ++round) {
    for (size_t length : lengths) {
      std::string bytes(length, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      streams.push_back(std::move(bytes));
    }
    // Shuffling after the round keeps the first round in the listed order, so streams[0] is the
    // one of length 0 that the last check needs.
    std::shuffle(lengths.begin(), lengths.end(), random);
  }

  Md5Lanes lanes(GetParam());
  std::vector<std::vector<uint8_t>> padded(Md5Lanes::kLanes);
  std::vector<size_t> at(Md5Lanes::kLanes, 0);
  std::vector<int> stream_of(Md5Lanes::kLanes, -1);
  std::vector<std::string> got(streams.size());
  // A lane without a stream still needs readable input: 64 blocks cover the 40 that one piece can
  // have.
  const std::vector<uint8_t> idle(Md5Lanes::kBlock * 64, 0);
  size_t next = 0;
  while (true) {
    for (size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {
      if (stream_of[lane] >= 0 || next == streams.size()) continue;
      const std::string& s = streams[next];
      padded[lane].assign(s.begin(), s.end());
      // Pad writes behind the message, so the longest padding gets room first and the surplus is
      // cut afterwards. A message of 55 bytes needs 9 and fills one block; one of 56 needs 72 and
      // fills two.
      padded[lane].resize(s.size() + Md5Lanes::kMaxPadding);
      size_t pad = Md5Lanes::Pad(padded[lane].data() + s.size(), s.size());
      padded[lane].resize(s.size() + pad);
      ASSERT_EQ(padded[lane].size() % Md5Lanes::kBlock, 0u) << s.size();
      lanes.Reset(lane);
      at[lane] = 0;
      stream_of[lane] = static_cast<int>(next++);
    }
    size_t blocks = SIZE_MAX;
    const uint8_t* data[Md5Lanes::kLanes];
    for (size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {
      data[lane] = idle.data();
      if (stream_of[lane] < 0) continue;
      data[lane] = padded[lane].data() + at[lane];
      // The shortest remainder among the busy lanes sets the step, so none reads past its buffer.
      blocks = std::min(blocks, (padded[lane].size() - at[lane]) / Md5Lanes::kBlock);
    }
    if (blocks == SIZE_MAX) break;
    // Uneven pieces, as reads give them.
    blocks = std::min<size_t>(blocks, 1 + random() % 40);
    if (random() % 3 == 0) {
      // Now and then each stream alone, as when few are left.
      for (size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {
        if (stream_of[lane] >= 0) lanes.CompressOne(lane, data[lane], blocks);
      }
    } else {
      lanes.Compress(data, blocks);
    }
    for (size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {
      if (stream_of[lane] < 0) continue;
      at[lane] += blocks * Md5Lanes::kBlock;
      if (at[lane] == padded[lane].size()) {
        // The digest must be read before the lane is reset for its next stream.
        got[stream_of[lane]] = lanes.HexDigest(lane);
        stream_of[lane] = -1;
      }
    }
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(got[i], platform::Md5Hex(streams[i])) << streams[i].size() << " bytes";
  }
  EXPECT_EQ(got[0], "d41d8cd98f00b204e9800998ecf8427e");
}

INSTANTIATE_TEST_SUITE_P(Units, Md5LanesTest,
                         ::testing::Values(Md5Lanes::Unit::kAvx2, Md5Lanes::Unit::kAvx512),
                         [](const auto& info) {
                           return info.param == Md5Lanes::Unit::kAvx2 ? "Avx2" : "Avx512";
                         });

}  // namespace
}  // namespace zandrel::files
