// The downloads' MD5 in vector lanes: whatever the lengths of the streams and however their
// pieces come in between one another's, each digest is the plain MD5 of its bytes. The same on
// many threads at once is in download_md5_concurrency_test.cpp.
#include "files/download_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace zandrel::files {
namespace {

constexpr size_t kLanePiece = DownloadMd5::kPieceBytes;

std::string PlainMd5Of(const std::string& bytes) {
  platform::Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.HexDigest();
}

std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// One stream fed as a download feeds it: whole pieces handed over, the rest at the end.
struct LaneFeed {
  std::string bytes;
  std::unique_ptr<DownloadMd5::Stream> stream;
  DownloadMd5::Piece piece;
  size_t at = 0;
  std::string digest;

  // Hands over the next piece; at the end, finishes. False once finished.
  bool Step() {
    if (!digest.empty()) return false;
    size_t left = bytes.size() - at;
    if (left < kLanePiece) {
      std::memcpy(piece.get(), bytes.data() + at, left);
      digest = stream->Finish(piece.get(), left);
      return false;
    }
    std::memcpy(piece.get(), bytes.data() + at, kLanePiece);
    at += kLanePiece;
    stream->Add(std::move(piece));
    piece = stream->Take();
    return true;
  }
};

TEST(DownloadMd5Test, EachDigestIsThePlainMd5WhateverTheCompany) {
  if (!DownloadMd5::Available()) GTEST_SKIP() << "this CPU or build lacks the vector unit";
  // Lengths around the block, the padding and the piece, and streams of many pieces, so that
  // pieces wait (up to the most a stream may hold back), go through the lanes in groups of
  // every size and streams end while others go on.
  struct Case {
    std::string name;
    std::vector<size_t> lengths;
  };
  Case cases[] = {
      {"one stream alone", {5 * kLanePiece + 17}},
      {"two streams: one lane at a time", {3 * kLanePiece, 7 * kLanePiece + 1}},
      {"edges of the block and the padding",
       {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 128, kLanePiece - 1, kLanePiece,
        kLanePiece + 1}},
      {"more streams than lanes, long and short",
       {9 * kLanePiece, 12 * kLanePiece + 3, kLanePiece * 2, 6 * kLanePiece + 64, 11 * kLanePiece,
        100, 8 * kLanePiece, 10 * kLanePiece - 1, 7 * kLanePiece, 13 * kLanePiece,
        5 * kLanePiece + 999, 9 * kLanePiece}},
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    DownloadMd5 lanes;
    std::vector<LaneFeed> feeds(c.lengths.size());
    for (size_t i = 0; i < feeds.size(); ++i) {
      feeds[i].bytes = RandomBytes(c.lengths[i], seed++);
      feeds[i].stream = lanes.Open();
      feeds[i].piece = feeds[i].stream->Take();
    }
    // Round and round, each stream a piece at a time; now and then one runs ahead.
    std::mt19937 random(seed);
    for (bool going = true; going;) {
      going = false;
      for (auto& feed : feeds) {
        int steps = random() % 4 == 0 ? 3 : 1;
        for (int s = 0; s < steps; ++s) going = feed.Step() || going;
      }
    }
    for (size_t i = 0; i < feeds.size(); ++i) {
      EXPECT_EQ(feeds[i].digest, PlainMd5Of(feeds[i].bytes))
          << c.name << ": stream " << i << " of " << c.lengths[i] << " bytes";
      lanes.Recycle(std::move(feeds[i].piece));
      feeds[i].stream.reset();
    }
  }
}

TEST(DownloadMd5Test, AStreamLeftUnfinishedGivesItsPiecesBack) {
  if (!DownloadMd5::Available()) GTEST_SKIP() << "this CPU or build lacks the vector unit";
  DownloadMd5 lanes;
  std::string bytes = RandomBytes(3 * kLanePiece + 10, 99);
  LaneFeed kept{bytes, lanes.Open()};
  kept.piece = kept.stream->Take();
  {
    // An abandoned download: pieces handed over, never finished.
    LaneFeed dropped{RandomBytes(4 * kLanePiece, 98), lanes.Open()};
    dropped.piece = dropped.stream->Take();
    for (int i = 0; i < 3; ++i) dropped.Step();
    lanes.Recycle(std::move(dropped.piece));
  }
  while (kept.Step()) {
  }
  EXPECT_EQ(kept.digest, PlainMd5Of(bytes));
}

}  // namespace
}  // namespace zandrel::files
