// The downloads' MD5 in vector lanes on many threads at once, as the downloads in flight use
// it: each thread's streams come out with their plain MD5, while other threads' rounds take
// their pieces along.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/download_md5.h"
#include "platform/crypto.h"

namespace zandrel::files {
namespace {

constexpr size_t kConcurrentPiece = DownloadMd5::kPieceBytes;

TEST(DownloadMd5ConcurrencyTest, ThreadsOfDownloadsGetTheirOwnDigests) {
  if (!DownloadMd5::Available()) GTEST_SKIP() << "this CPU or build lacks the vector unit";
  constexpr int kThreads = 12;
  constexpr int kStreamsEach = 4;
  // All twelve threads share this one object, so their pieces can meet in the same rounds. It is
  // declared before the threads and outlives them, because they are joined at the end of the test
  // body.
  DownloadMd5 lanes;
  // Sized before the first thread starts, so each thread appends only to its own string and needs
  // no lock.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&lanes, &failures, t] {
      std::mt19937 random(static_cast<uint32_t>(t) + 1);
      for (int s = 0; s < kStreamsEach; ++s) {
        // Up to 8 whole pieces plus 0 to 2999 bytes; a length below one piece skips the loop and
        // goes straight to Finish.
        size_t length = kConcurrentPiece * (random() % 9) + random() % 3000;
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        platform::Md5 plain;
        plain.Update(bytes.data(), bytes.size());
        auto stream = lanes.Open();
        auto piece = stream->Take();
        size_t at = 0;
        for (; bytes.size() - at >= kConcurrentPiece; at += kConcurrentPiece) {
          std::memcpy(piece.get(), bytes.data() + at, kConcurrentPiece);
          // Add takes the buffer away, so a new one has to be taken before the next copy.
          stream->Add(std::move(piece));
          piece = stream->Take();
        }
        std::memcpy(piece.get(), bytes.data() + at, bytes.size() - at);
        std::string digest = stream->Finish(piece.get(), bytes.size() - at);
        // Finish only borrowed the buffer through a raw pointer, so this thread still owns it and
        // hands it back.
        lanes.Recycle(std::move(piece));
        if (std::string expected = plain.HexDigest(); digest != expected) {
          failures[t] += "stream " + std::to_string(s) + " of " + std::to_string(length) +
                         " bytes: " + digest + " instead of " + expected + "; ";
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace zandrel::files
