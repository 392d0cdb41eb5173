// The download job without a network: which failure ends a download, what is left on the disk,
// and the stall and minimum-rate watch at given times. The engines' own runs over real HTTP
// servers are in files_test.cpp and download_concurrency_test.cpp.
#include "files/download_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace zandrel::files {
namespace {

using testing::EntryNames;
using testing::kHelloMd5;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::chrono_literals;

constexpr const char* kUrl = "http://127.0.0.1:1/decals.png";

TEST(DownloadJobTest, TheFirstFailureEndsTheDownloadAndKeepsThePreviousFile) {
  struct Case {
    std::string name;
    std::string listed_md5;
    size_t max_bytes = 0;
    // What the engine hands over; returns the engine's own result.
    std::function<Expected<void>(DownloadJob&)> transfer;
    bool refuse_replace = false;
    std::string error_start;  // empty: the download succeeds with "hello"
  };
  auto hello = [](DownloadJob& job) -> Expected<void> {
    if (auto answered = job.Answer(200, "200 OK"); !answered) return answered;
    if (auto first = job.Write("hel", 3); !first) return first;
    return job.Write("lo", 2);
  };
  auto then = [hello](std::function<Expected<void>(DownloadJob&)> more) {
    return [hello, more](DownloadJob& job) -> Expected<void> {
      if (auto sent = hello(job); !sent) return sent;
      return more(job);
    };
  };
  auto stop = [then](DownloadStop reason) {
    return then([reason](DownloadJob& job) -> Expected<void> {
      job.Stop(reason);
      // A later stop does not replace the first.
      job.Stop(DownloadStop::kCancelled);
      return Fail("Get \"%s\": aborted by the engine", kUrl);
    });
  };
  const std::string damaged = std::string("Get \"") + kUrl +
                              "\": download incomplete or damaged: MD5 " + kHelloMd5 +
                              ", listed 00000000000000000000000000000000 (5 bytes received)";
  Case cases[] = {
      {"complete, MD5 in upper case", "5D41402ABC4B2A76B9719D911017C592", 0, hello},
      {"complete, nothing listed", "", 0, hello},
      {"complete at the size cap", kHelloMd5, 5, hello},
      {"other MD5", "00000000000000000000000000000000", 0, hello, false, damaged},
      {"status 404", kHelloMd5, 0,
       [](DownloadJob& job) { return job.Answer(404, "404 Not Found"); }, false,
       "bad status: 404 Not Found"},
      {"status without a reason", "", 0, [](DownloadJob& job) { return job.Answer(503, ""); },
       false, "bad status: 503"},
      {"past the size cap", "", 4, hello, false,
       std::string("Get \"") + kUrl + "\": the file is larger than 4 bytes"},
      {"engine failure", kHelloMd5, 0,
       then([](DownloadJob&) { return Fail("Get \"%s\": connection reset", kUrl); }), false,
       std::string("Get \"") + kUrl + "\": connection reset"},
      {"the status before the engine's failure", "", 0,
       [](DownloadJob& job) -> Expected<void> {
         (void)job.Answer(500, "500 Internal Server Error");
         return Fail("Get \"%s\": write callback refused", kUrl);
       },
       false, "bad status: 500 Internal Server Error"},
      {"cancelled", kHelloMd5, 0, stop(DownloadStop::kCancelled), false, "download cancelled"},
      {"stalled", kHelloMd5, 0, stop(DownloadStop::kStalled), false,
       std::string("Get \"") + kUrl + "\": no data received for 60 seconds"},
      {"too slow", kHelloMd5, 0, stop(DownloadStop::kTooSlow), false,
       std::string("Get \"") + kUrl +
           "\": less than 1024 bytes per second received over 60 seconds"},
      {"refused right before the replace", kHelloMd5, 0, hello, true, "not now"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string destination = (dir / "decals.png").string();
    WriteFile(dir / "decals.png", "old bytes");
    std::vector<std::string> seen_before_replace;
    DownloadRequest request{destination, kUrl, c.listed_md5,
                            [&](const std::string& path) -> Expected<void> {
                              // The new file is whole by now, beside the old one.
                              seen_before_replace = EntryNames(dir.path());
                              if (c.refuse_replace) return Fail("not now");
                              EXPECT_EQ(ReadFile(path), "old bytes");
                              return {};
                            }};
    DownloadOptions options{.max_bytes = c.max_bytes};
    DownloadJob job;
    ASSERT_TRUE(job.Open(request, options).has_value()) << c.name;
    auto result = job.Finish(c.transfer(job));

    if (c.error_start.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
      EXPECT_EQ(ReadFile(dir / "decals.png"), "hello") << c.name;
      EXPECT_EQ(seen_before_replace.size(), 2u) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_TRUE(result.error().message.starts_with(c.error_start))
          << c.name << ": " << result.error().message;
      EXPECT_EQ(IsCancelled(result.error()), c.name == "cancelled") << c.name;
      EXPECT_EQ(ReadFile(dir / "decals.png"), "old bytes") << c.name;
    }
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"decals.png"}) << c.name;
  }
}

TEST(DownloadJobTest, UnusableDestinationOrAbandonedJobLeavesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  DownloadOptions options;
  {
    DownloadRequest request{(dir / "folder").string(), kUrl};
    DownloadJob job;
    auto opened = job.Open(request, options);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message.starts_with("open " + request.destination + ": "))
        << opened.error().message;
  }
  {
    // An engine that gives up on a transfer without finishing it (it could not start it).
    DownloadRequest request{(dir / "decals.png").string(), kUrl};
    DownloadJob job;
    ASSERT_TRUE(job.Open(request, options).has_value());
    ASSERT_TRUE(job.Answer(200, "200 OK").has_value());
    ASSERT_TRUE(job.Write("hel", 3).has_value());
    EXPECT_EQ(EntryNames(dir.path()).size(), 2u);
  }
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"folder"});
}

TEST(DownloadJobTest, WatchTellsAStallFromATrickle) {
  TempDir dir;
  DownloadRequest request{(dir / "decals.png").string(), kUrl};
  // 100 bytes a second over windows of 10 seconds: 1000 bytes per window.
  DownloadOptions options{
      .stall_timeout = 60s, .min_rate_window = 10s, .min_rate_bytes_per_second = 100};
  DownloadJob job;
  auto before = DownloadJob::Clock::now();
  ASSERT_TRUE(job.Open(request, options).has_value());
  ASSERT_TRUE(job.Answer(200, "200 OK").has_value());
  std::string piece(600, 'x');
  ASSERT_TRUE(job.Write(piece.data(), piece.size()).has_value());
  auto after = DownloadJob::Clock::now();
  // The end of the first window comes before the stall limit.
  EXPECT_GE(job.NextWatch(), before + 10s);
  EXPECT_LE(job.NextWatch(), after + 10s);

  // Within the first window nothing is judged; at its end 600 bytes are too few.
  EXPECT_EQ(job.Watch(before + 5s), DownloadStop::kNone);
  EXPECT_EQ(job.Watch(after + 10s), DownloadStop::kTooSlow);
  // The next window starts there and counts only its own bytes.
  ASSERT_TRUE(job.Write(piece.data(), piece.size()).has_value());
  ASSERT_TRUE(job.Write(piece.data(), piece.size()).has_value());
  EXPECT_EQ(job.Watch(after + 15s), DownloadStop::kNone);
  EXPECT_EQ(job.Watch(after + 20s), DownloadStop::kNone);
  EXPECT_EQ(job.Watch(after + 30s), DownloadStop::kTooSlow);
  // No byte and no other activity for the stall limit: a stall.
  auto last = DownloadJob::Clock::now();
  EXPECT_NE(job.Watch(last + 59s), DownloadStop::kStalled);
  EXPECT_EQ(job.Watch(last + 60s), DownloadStop::kStalled);
  // Activity without body bytes starts the stall limit again.
  job.Touch();
  EXPECT_NE(job.Watch(DownloadJob::Clock::now() + 59s), DownloadStop::kStalled);
  // Watching only judges: stopping is the engine's call.
  EXPECT_EQ(job.stopped(), DownloadStop::kNone);
  EXPECT_FALSE(job.Finish(Fail("Get \"%s\": stopped by the test", kUrl)).has_value());
}

TEST(DownloadJobTest, TheFileHoldsTheBodyWhateverItsPieces) {
  // Bodies about the size of the job's write buffer (256 KB) and over, in the pieces an engine
  // hands over, which rarely fit its bounds.
  struct Case {
    std::string name;
    size_t size;
    size_t piece;
  };
  constexpr size_t kKb = 1024;
  Case cases[] = {
      {"one byte short of a write", 256 * kKb - 1, 16 * kKb},
      {"one write exactly", 256 * kKb, 16 * kKb},
      {"one byte past a write", 256 * kKb + 1, 16 * kKb},
      {"odd pieces over several writes", 3 * 256 * kKb + 17, 10'007},
      {"pieces larger than a write", 5 * 256 * kKb + 4096, 700 * kKb},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string body(c.size, '\0');
    for (size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    platform::Md5 md5;
    md5.Update(body.data(), body.size());
    DownloadRequest request{(dir / "decals.dds").string(), kUrl, md5.HexDigest()};
    DownloadOptions options;
    DownloadJob job;
    ASSERT_TRUE(job.Open(request, options).has_value()) << c.name;
    ASSERT_TRUE(job.Answer(200, "200 OK").has_value()) << c.name;
    for (size_t at = 0; at < body.size(); at += c.piece) {
      size_t n = std::min(c.piece, body.size() - at);
      ASSERT_TRUE(job.Write(body.data() + at, n).has_value()) << c.name;
    }
    auto result = job.Finish({});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_TRUE(ReadFile(dir / "decals.dds") == body) << c.name;
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"decals.dds"}) << c.name;
  }
}

}  // namespace
}  // namespace zandrel::files
