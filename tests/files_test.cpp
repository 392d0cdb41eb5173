/*
 * Checks local file lookups, MD5 comparison and HTTP downloads against real files in temporary
 * folders and servers started by the tests. The functions under test return either a value or an
 * error with a message, so the tests check the exact error text as well as the outcome. A download
 * test registers a reply with the server, downloads to a path in the folder, then reads back both
 * the bytes at the destination and the names in the folder. Looking at both shows that a failed
 * transfer keeps the previous file and leaves no partial one beside it.
 */
#include "files/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "demo/livery_server.h"
#include "files/downloader.h"
#include "platform/paths.h"
#include "support/fixtures.h"
#include "support/raw_http_server.h"
#include "support/sync_fixtures.h"

namespace zandrel::files {
namespace {

namespace fs = std::filesystem;
using testing::EntryNames;
using testing::kHelloMd5;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// MD5 of zero bytes. It matches an empty file, and for a file with content it is a well-formed
// digest that is wrong.
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

TEST(LocalFileExistsTest, FilesFoldersAndMissingPaths) {
  TempDir dir;
  WriteFile(dir / "a.png", "x");
  fs::create_directory(dir / "folder");
  // The result holds either a bool or an error, and it equals a plain bool only when it holds that
  // value. Each of these lines therefore also checks that the call did not fail.
  EXPECT_EQ(LocalFileExists((dir / "a.png").string()), true);
  EXPECT_EQ(LocalFileExists((dir / "folder").string()), true);
  EXPECT_EQ(LocalFileExists((dir / "missing").string()), false);
  // Here the parent folder is missing too, which still counts as a plain "no" and not as an error.
  EXPECT_EQ(LocalFileExists((dir / "missing" / "deeper").string()), false);
}

TEST(LocalFileExistsTest, OtherFailuresAreErrors) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reports a file used as a folder as a missing path, not as an error";
#endif
  TempDir dir;
  // On POSIX a lookup below a regular file fails with ENOTDIR, while a missing entry gives ENOENT.
  // Only the second may be turned into false.
  WriteFile(dir / "file", "x");
  // A file used as a folder is no plain "does not exist".
  auto result = LocalFileExists((dir / "file" / "child").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("stat "), std::string::npos);
}

// The digests are compared as text, so the right MD5 in upper case, with a trailing blank, or left
// empty counts as different. DownloadFile is more lenient with the checksum it is given: there
// upper case matches and an empty one means no check.
TEST(CheckLocalFileDiffersTest, ComparesLowerCaseDigestsExactly) {
  TempDir dir;
  WriteFile(dir / "hello", "hello");
  WriteFile(dir / "empty", "");
  struct Case {
    const char* file;
    std::string checksum;
    bool differs;
  } cases[] = {
      {"hello", kHelloMd5, false},
      {"hello", "5D41402ABC4B2A76B9719D911017C592", true},
      {"hello", std::string(kHelloMd5) + " ", true},
      {"hello", "", true},
      {"hello", kEmptyMd5, true},
      {"empty", kEmptyMd5, false},
  };
  for (const auto& c : cases) {
    auto differs = CheckLocalFileDiffers(c.checksum, (dir / c.file).string());
    // This has to come before the dereference below, since a failed result holds no bool. The
    // streamed message is evaluated only if the assertion fails, which is the one case in which
    // there is an error to read.
    ASSERT_TRUE(differs.has_value()) << differs.error().message;
    EXPECT_EQ(*differs, c.differs) << c.file << " " << c.checksum;
  }
}

TEST(CheckLocalFileDiffersTest, LargeFileIsHashedInPieces) {
  TempDir dir;
  // 3 * 1,048,576 + 17 = 3,145,745 bytes. The number is odd, so with a read buffer of even size
  // the last piece is a partial one.
  std::string content(3 * 1024 * 1024 + 17, 'a');
  WriteFile(dir / "big", content);
  // MD5 of 3 MiB + 17 bytes of 'a' (from Python's hashlib); spans several read pieces.
  const std::string expected = "3112e9147448d72d800213e0a209052d";
  EXPECT_EQ(FileMd5((dir / "big").string()), expected);
  EXPECT_EQ(CheckLocalFileDiffers(expected, (dir / "big").string()), false);
  // Dropping the first 'a' and appending a 'b' keeps the length and changes only the very last
  // byte. A hash that stopped early, or a comparison by size, would miss it.
  WriteFile(dir / "big", content.substr(1) + "b");
  EXPECT_EQ(CheckLocalFileDiffers(expected, (dir / "big").string()), true);
}

TEST(CheckLocalFileDiffersTest, MissingOrUnreadableFileIsAnError) {
  TempDir dir;
  // The digest of empty content is chosen on purpose: if a missing file were hashed as zero bytes,
  // the answer would be "does not differ" instead of an error.
  auto missing = CheckLocalFileDiffers(kEmptyMd5, (dir / "missing").string());
  ASSERT_FALSE(missing.has_value());
#ifdef _WIN32
  const char* kNoSuchFile = "File not found";
#else
  const char* kNoSuchFile = "No such file or directory";
#endif
  EXPECT_NE(missing.error().message.find(kNoSuchFile), std::string::npos)
      << missing.error().message;

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(CheckLocalFileDiffers(kEmptyMd5, (dir / "folder").string()).has_value());
}

// Opening a FIFO that has no writer blocks, and /dev/zero never reaches an end, so hashing
// whatever the name leads to could hang. The refusal has to come from the type of the entry,
// before any reading.
TEST(CheckLocalFileDiffersTest, OnlyRegularFilesAreRead) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, sockets and device nodes are POSIX entries";
#else
  TempDir dir;
  WriteFile(dir / "plain.png", "hello");
  fs::create_symlink(dir / "plain.png", dir / "link.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
  fs::create_symlink(dir / "pipe.png", dir / "to-pipe.png");
  fs::create_symlink("/dev/zero", dir / "decals.png");
  fs::create_symlink("/dev/null", dir / "null.png");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (dir / "s.png").string();
  // sun_path is an array of fixed size. The strict comparison leaves room for the terminating null
  // byte, which the zero-initialised address already contains.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding creates the socket's entry in the folder. Nothing has to listen on it, because only
  // the type of the entry matters here.
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(dir / "folder.png");

  // A link to a plain file is read as the file.
  EXPECT_EQ(CheckLocalFileDiffers(kHelloMd5, (dir / "link.png").string()), false);
  struct Case {
    const char* name;
    const char* reason;
  };
  // The links get the same reason as the things they point to, so the type is taken after
  // following the link. The folder is refused with the system's own error text instead of the "not
  // a regular file" wording.
  const Case refused[] = {
      {"pipe.png", "not a regular file (a FIFO)"},
      {"to-pipe.png", "not a regular file (a FIFO)"},
      {"decals.png", "not a regular file (a device)"},
      {"null.png", "not a regular file (a device)"},
      {"s.png", "not a regular file (a socket)"},
      {"folder.png", "Is a directory"},
  };
  for (const auto& c : refused) {
    std::string path = (dir / c.name).string();
    auto md5 = FileMd5(path);
    ASSERT_FALSE(md5.has_value()) << c.name;
    // The whole message is compared, so it must name the path that was asked for and not the
    // target of a link.
    EXPECT_EQ(md5.error().message, "open " + path + ": " + c.reason);
  }
  ::close(socket);
#endif
}

TEST(CheckLocalFileDiffersTest, CancelStopsTheHashBetweenPieces) {
  TempDir dir;
  WriteFile(dir / "big", std::string(1024 * 1024, 'a'));
  int asked = 0;
  // The callback says no at the first question and yes at the second. The count of exactly 2
  // further down shows that the first yes ends the hash and that it is not asked again.
  auto md5 = FileMd5((dir / "big").string(), [&] { return ++asked == 2; });
  ASSERT_FALSE(md5.has_value());
  EXPECT_EQ(md5.error().message, "read " + (dir / "big").string() + ": cancelled");
  EXPECT_EQ(asked, 2);
  // Never asked to stop: the whole file is read.
  asked = 0;
  // The count only grows from 1, so it is never below zero and the callback never says stop. More
  // than two questions for the same file show that the cancel above came before the hash was
  // through.
  auto whole = FileMd5((dir / "big").string(), [&] { return ++asked < 0; });
  EXPECT_TRUE(whole.has_value());
  EXPECT_GT(asked, 2);
}

// A new fixture is built for each test, so replies, recorded requests and files do not carry over
// from one test to the next. The server is started in SetUp because a fatal assertion returns from
// its function, which a constructor does not allow; if it fails, the test body is not run.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start().has_value()); }

  demo::LiveryServer server;
  TempDir dir;
};

TEST_F(DownloadTest, ReplacesALargerFileWithExactlyTheNewBytes) {
  // The old file has 10,000 bytes and the new content 15, so writing over it without truncating
  // would leave old bytes at the end. The three null bytes show that the content is not handled as
  // a null-terminated string.
  WriteFile(dir / "decals.png", std::string(10'000, 'o'));
  std::string content = "new content\n";
  content += std::string(3, '\0');
  server.SetFile("/files/decals.png", content);

  auto result = DownloadFile((dir / "decals.png").string(), server.Url("/files/decals.png"));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(ReadFile(dir / "decals.png"), content);
  // A temporary file left behind would show up here as a second name.
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"decals.png"});
}

TEST_F(DownloadTest, SendsAPlainRequestAndFollowsRedirects) {
  TempDir source;
  std::string content(200'000, 'z');
  WriteFile(source / "sponsors.dds", content);
  server.SetFileFromDisk("/files/sponsors.dds", source / "sponsors.dds");
  demo::Reply moved;
  moved.status = 301;
  // The location is a path without a host, so it has to be resolved against the address of the
  // first request.
  moved.headers = {{"Location", "/files/sponsors.dds"}};
  server.SetReply("/old/sponsors.dds", moved);

  auto result = DownloadFile((dir / "sponsors.dds").string(), server.Url("/old/sponsors.dds"));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(ReadFile(dir / "sponsors.dds"), content);

  auto requests = server.Requests("/files/sponsors.dds");
  ASSERT_EQ(requests.size(), 1u);
  // Neither header may appear on the request that follows the redirect.
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  EXPECT_FALSE(requests[0].HasHeader("Api-Key"));
}

TEST_F(DownloadTest, FailuresKeepThePreviousFileAndLeaveNoTemporaryFile) {
  struct Case {
    std::string name;
    demo::Reply reply;
    std::string error_start;
    // What RefusedStatus makes of the failure: the server's answer, or nothing.
    std::optional<std::string> refused;
  };
  demo::Reply not_found;
  not_found.status = 404;
  not_found.body = "nothing here";
  demo::Reply server_error;
  server_error.status = 500;
  demo::Reply dropped;
  dropped.body = std::string(50'000, 'd');
  // The transfer breaks off after 20,000 of 50,000 bytes, so part of the body has arrived by the
  // time the download fails.
  dropped.drop_after = 20'000;
  Case cases[] = {
      {"404", not_found, "bad status: 404 Not Found", "404 Not Found"},
      {"500", server_error, "bad status: 500 Internal Server Error", "500 Internal Server Error"},
      {"dropped", dropped, "Get \"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Written again for every case, so that each one starts from the same previous content.
    WriteFile(dir / "decals.png", "old bytes");
    server.SetReply("/files/decals.png", c.reply);
    auto result = DownloadFile((dir / "decals.png").string(), server.Url("/files/decals.png"));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.error_start))
        << c.name << ": " << result.error().message;
    // For the 404 case the error reads "bad status: 404 Not Found" and RefusedStatus returns "404
    // Not Found". The dropped connection gives nothing, which lets a caller tell a refusal by the
    // server from a broken transfer.
    EXPECT_EQ(RefusedStatus(result.error()), c.refused) << c.name;
    EXPECT_EQ(ReadFile(dir / "decals.png"), "old bytes") << c.name;
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"decals.png"}) << c.name;
  }
}

TEST_F(DownloadTest, BodyPastTheSizeCapIsNotKept) {
  WriteFile(dir / "zandrel", "old bytes");
  server.SetFile("/files/zandrel", std::string(300'000, 'x'));
  DownloadOptions capped;
  // The body is three times as large as this cap. The message has to name the cap, and the old
  // file stays as it was.
  capped.max_bytes = 100'000;
  auto result = DownloadFile((dir / "zandrel").string(), server.Url("/files/zandrel"), capped);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("larger than 100000 bytes"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(ReadFile(dir / "zandrel"), "old bytes");
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"zandrel"});

  capped.max_bytes = 300'000;  // exactly the size is allowed
  ASSERT_TRUE(DownloadFile((dir / "zandrel").string(), server.Url("/files/zandrel"), capped));
  EXPECT_EQ(ReadFile(dir / "zandrel").size(), 300'000u);
}

// With no earlier file to keep, the destination must not come into being at all, not even as an
// empty file.
TEST_F(DownloadTest, NotFoundWithoutAnEarlierFileCreatesNothing) {
  auto result = DownloadFile((dir / "new.png").string(), server.Url("/missing.png"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "bad status: 404 Not Found");
  EXPECT_TRUE(EntryNames(dir.path()).empty());
}

TEST_F(DownloadTest, UnusableDestinationFailsWithoutARequest) {
  // The server could deliver this file. That it records no request shows that the destination is
  // tried before the address is contacted.
  server.SetFile("/a.png", "a");
  auto result = DownloadFile((dir / "no-folder" / "a.png").string(), server.Url("/a.png"));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find(testing::MissingFolderText()), std::string::npos)
      << result.error().message;
  EXPECT_TRUE(server.Requests().empty());

  fs::create_directory(dir / "folder");
  // The destination is itself a folder. It must neither be replaced by the file nor cost a
  // request.
  auto into_folder = DownloadFile((dir / "folder").string(), server.Url("/a.png"));
  ASSERT_FALSE(into_folder.has_value());
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(server.Requests().empty());
}

// A name the file system takes, but not with the temporary suffix after it: the temporary
// name is shorter.
TEST_F(DownloadTest, LongestNameStillDownloads) {
  std::string umlauts;
  // The character takes two bytes in UTF-8, so 115 of them make 230 bytes.
  for (int i = 0; i < 115; ++i) umlauts += "\xc3\xbc";
  struct Case {
    const char* what;
    std::string name;
  };
  // The names are 251 + 4 = 255 and 20 + 230 + 4 = 254 bytes long. With the 17 bytes of
  // ".zandrel-download" after them they would have 272 and 271, more than the 255 that common file
  // systems allow for a name.
  const Case cases[] = {
      {"255 bytes", std::string(251, 'a') + ".dds"},
      // The temporary name is cut inside the two bytes of a character.
      {"254 bytes of which 230 are umlauts", std::string(20, 'b') + umlauts + ".png"},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.name.size(), 255u) << c.what;
    // The served body is the description of the case, so the file read back below shows that this
    // very case was downloaded.
    server.SetFile("/long", c.what);
    // The name as UTF-8, as the program has it (a path made of narrow text would be read in
    // the ANSI code page on Windows).
    std::string path = platform::Utf8Path(dir.path()) + "/" + c.name;
    auto result = DownloadFile(path, server.Url("/long"));
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().message;
    EXPECT_EQ(ReadFile(platform::FsPath(path)), c.what);
    // The file alone: no temporary file is left.
    EXPECT_EQ(EntryNames(dir.path()).size(), 1u);
    // Removed so that the count of one entry also holds for the next case.
    fs::remove(platform::FsPath(path));
  }
}

TEST_F(DownloadTest, StalledTransferFailsButSlowOneCompletes) {
  DownloadOptions quick{.stall_timeout = std::chrono::milliseconds(1000)};
  demo::Reply slow;
  slow.body = std::string(30, 's');
  // 30 bytes in pieces of 5 make six pieces 300 ms apart, about 1.5 seconds in all. That is longer
  // than the limit of 1 second, but no single gap is, so the limit has to count from the last data
  // received and not from the start.
  slow.trickle_bytes = 5;
  slow.trickle_interval = std::chrono::milliseconds(300);
  server.SetReply("/slow.png", slow);
  auto completed = DownloadFile((dir / "slow.png").string(), server.Url("/slow.png"), quick);
  ASSERT_TRUE(completed.has_value()) << completed.error().message;
  EXPECT_EQ(ReadFile(dir / "slow.png"), slow.body);

  demo::Reply stalled;
  stalled.body = std::string(30, 's');
  stalled.trickle_bytes = 5;
  // A gap of 20 seconds after the first piece is far beyond the limit, so the download has to give
  // up with part of the body received.
  stalled.trickle_interval = std::chrono::seconds(20);
  server.SetReply("/stalled.png", stalled);
  auto result = DownloadFile((dir / "stalled.png").string(), server.Url("/stalled.png"), quick);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("no data received"), std::string::npos)
      << result.error().message;
  // The only name is the file completed above; the 5 bytes of the stalled body are not kept.
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"slow.png"});

  demo::Reply silent;
  // Here not even the headers arrive in time. The limit covers this wait as well as gaps within
  // the body.
  silent.header_delay = std::chrono::seconds(20);
  server.SetReply("/silent.png", silent);
  EXPECT_FALSE(
      DownloadFile((dir / "silent.png").string(), server.Url("/silent.png"), quick).has_value());
}

TEST_F(DownloadTest, ListedChecksumDecidesWhetherTheFileIsKept) {
  server.SetFile("/hello.png", "hello");
  // An empty checksum turns the check off, and the letter case does not matter. Text that is no
  // digest at all refuses the file; it does not skip the check.
  struct Case {
    std::string listed;
    bool kept;
  } cases[] = {
      {"", true},         {kHelloMd5, true},         {"5D41402ABC4B2A76B9719D911017C592", true},
      {kEmptyMd5, false}, {"not a checksum", false},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "hello.png", "old bytes");
    auto result =
        DownloadFile((dir / "hello.png").string(), server.Url("/hello.png"), {}, c.listed);
    EXPECT_EQ(result.has_value(), c.kept) << c.listed;
    EXPECT_EQ(ReadFile(dir / "hello.png"), c.kept ? "hello" : "old bytes") << c.listed;
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"hello.png"}) << c.listed;
    // The error names the MD5 of the bytes that were received, so that it can be held against the
    // listed one.
    if (!result) {
      EXPECT_NE(result.error().message.find("MD5 " + std::string(kHelloMd5)), std::string::npos)
          << result.error().message;
    }
  }
}

TEST_F(DownloadTest, BodyCutShortWithoutALengthIsNotKept) {
  // Without a Content-Length the end of the connection marks the end of the body, so 5,000 of
  // 10,000 bytes look like a complete answer. Only the checksum of the full content reveals the
  // cut. The reply is given as raw text because its headers must lack the length.
  std::string content(10'000, 'c');
  testing::RawHttpServer cut("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                             content.substr(0, 5'000));
  WriteFile(dir / "decals.png", "old bytes");
  auto result = DownloadFile((dir / "decals.png").string(), cut.Url("/decals.png"), {},
                             testing::Md5Hex(content));
  ASSERT_FALSE(result.has_value());
  // The message gives the size received, which points to a short body as the cause of the
  // mismatch.
  EXPECT_NE(result.error().message.find("5000 bytes received"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(ReadFile(dir / "decals.png"), "old bytes");
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"decals.png"});
}

TEST_F(DownloadTest, RedirectsToOtherHostsAreFollowedWithinBounds) {
  // A second server with its own address plays the other host, so the redirect to it needs an
  // absolute location.
  demo::LiveryServer cdn;
  ASSERT_TRUE(cdn.Start().has_value());
  cdn.SetFile("/decals.png", "from the cdn");
  demo::Reply moved;
  moved.status = 302;
  moved.headers = {{"Location", cdn.Url("/decals.png")}};
  server.SetReply("/decals.png", moved);
  // The checksum applies to the bytes from the final address, not to the redirect reply.
  auto followed = DownloadFile((dir / "decals.png").string(), server.Url("/decals.png"), {},
                               testing::Md5Hex("from the cdn"));
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(ReadFile(dir / "decals.png"), "from the cdn");

  demo::Reply loop;
  loop.status = 307;
  // The location is the path itself, so following it would never end without a limit.
  loop.headers = {{"Location", "/loop.png"}};
  server.SetReply("/loop.png", loop);
  demo::Reply to_file;
  to_file.status = 301;
  // A redirect must not lead from HTTP to a local file, so this one has to fail and write nothing.
  to_file.headers = {{"Location", "file:///etc/hostname"}};
  server.SetReply("/file.png", to_file);
  for (const char* path : {"/loop.png", "/file.png"}) {
    auto result = DownloadFile((dir / "other.png").string(), server.Url(path));
    ASSERT_FALSE(result.has_value()) << path;
    // The error names the address the caller asked for and not the one a redirect led to.
    EXPECT_TRUE(result.error().message.starts_with("Get \"" + server.Url(path) + "\": "))
        << result.error().message;
  }
  // The first request plus ten followed redirects make 11; the next redirect is not followed.
  EXPECT_EQ(server.Requests("/loop.png").size(), 11u);
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"decals.png"});
}

TEST_F(DownloadTest, TrickleFailsAtTheRateFloor) {
  // At this floor at least 50 bytes have to arrive within each window of one second.
  DownloadOptions floor{.min_rate_window = std::chrono::milliseconds(1000),
                        .min_rate_bytes_per_second = 50};
  demo::Reply trickle;
  trickle.body = std::string(2'000, 't');
  // One byte every 100 ms gives about 10 bytes per window, below the floor of 50. Data keeps
  // coming without a long gap, so the test expects the rate to end the download; the full body
  // would take about 200 seconds.
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::milliseconds(100);  // 10 bytes a second
  server.SetReply("/trickle.png", trickle);
  auto result = DownloadFile((dir / "trickle.png").string(), server.Url("/trickle.png"), floor);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("less than 50 bytes per second received over 1 seconds"),
            std::string::npos)
      << result.error().message;
  EXPECT_TRUE(EntryNames(dir.path()).empty());

  demo::Reply steady;
  steady.body = std::string(2'000, 's');
  // 2,000 bytes in pieces of 100 take about 2 seconds. That is longer than one window, so the
  // floor is really applied to this transfer and passed.
  steady.trickle_bytes = 100;
  steady.trickle_interval = std::chrono::milliseconds(100);  // 1000 bytes a second
  server.SetReply("/steady.png", steady);
  auto completed = DownloadFile((dir / "steady.png").string(), server.Url("/steady.png"), floor);
  ASSERT_TRUE(completed.has_value()) << completed.error().message;
  EXPECT_EQ(ReadFile(dir / "steady.png"), steady.body);
}

TEST_F(DownloadTest, CancelStopsEveryDownload) {
  demo::Reply trickle;
  trickle.body = std::string(1'000, 't');
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::seconds(1);
  WriteFile(dir / "a.png", "old a");
  std::vector<DownloadRequest> requests;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"}) {
    // All six names get a quick one-byte body first; the replies set after the loop replace it for
    // a.png and b.png.
    server.SetFile(std::string("/") + name, "x");
    requests.push_back({(dir / name).string(), server.Url(std::string("/") + name), ""});
  }
  server.SetReply("/a.png", trickle);
  server.SetReply("/b.png", trickle);
  // Cancelled once both trickles have begun.
  DownloadOptions options{.cancelled = [&] {
    return !server.Requests("/a.png").empty() && !server.Requests("/b.png").empty();
  }};
  auto results = Downloader(options).DownloadAll(requests);
  // There is one result for each request in the same order, so the indices 0 and 1 below stand for
  // a.png and b.png.
  ASSERT_EQ(results.size(), requests.size());
  // Only the two trickles are sure to be unfinished, as 1,000 bytes at one a second take over 16
  // minutes. The other four may or may not be done when the cancel comes, so nothing is claimed
  // about them.
  for (size_t i : {0, 1}) {
    ASSERT_FALSE(results[i].has_value()) << i;
    EXPECT_TRUE(IsCancelled(results[i].error())) << results[i].error().message;
  }
  EXPECT_EQ(ReadFile(dir / "a.png"), "old a");
  // Which of the quick files exist depends on timing, so the folder is searched for the temporary
  // suffix and not compared with a fixed list.
  for (const auto& name : EntryNames(dir.path())) {
    EXPECT_FALSE(name.ends_with(".zandrel-download")) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "b.png"));
}

TEST_F(DownloadTest, CancelEndsAWaitForTheAnswer) {
  // The service takes its time before it answers at all, or before the rest of the body; the
  // stall limit is far off, so only the cancel can end the download (the test runs into its
  // time limit otherwise). The cancel comes a few looks after the request arrived: by then
  // the first bytes of the paused body are in.
  demo::Reply silent;
  silent.body = "x";
  silent.header_delay = std::chrono::hours(1);
  demo::Reply paused;
  paused.body = std::string(10, 'p');
  paused.trickle_bytes = 5;
  paused.trickle_interval = std::chrono::hours(1);
  struct Case {
    const char* path;
    demo::Reply reply;
  } cases[] = {{"/silent.png", silent}, {"/paused.png", paused}};
  for (const auto& c : cases) {
    server.SetReply(c.path, c.reply);
    int looks_since_request = 0;
    // The rate window is moved out of the way together with the stall limit; otherwise the few
    // bytes of the paused body could fail the download as too slow before the cancel does.
    DownloadOptions options{.stall_timeout = std::chrono::minutes(30),
                            .min_rate_window = std::chrono::minutes(30),
                            .cancelled = [&] {
                              // Questions asked before the request has arrived do not count. After
                              // that the first two get a no and the third a yes, and the answer
                              // stays yes because the count never goes down.
                              if (!server.Requests(c.path).empty()) ++looks_since_request;
                              return looks_since_request >= 3;
                            }};
    // Adding 1 skips the leading slash, so "/silent.png" becomes the file name "silent.png".
    std::string destination = (dir / (c.path + 1)).string();
    auto results = Downloader(options).DownloadAll(
        std::vector<DownloadRequest>{{destination, server.Url(c.path), ""}});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].has_value()) << c.path;
    EXPECT_TRUE(IsCancelled(results[0].error())) << results[0].error().message;
  }
  EXPECT_TRUE(EntryNames(dir.path()).empty());
}

TEST_F(DownloadTest, UnreachableAndInvalidAddresses) {
  // Starting a server and stopping it again yields a well-formed address at which nothing listens
  // any more. The address is taken while the server is still running.
  demo::LiveryServer stopped;
  ASSERT_TRUE(stopped.Start().has_value());
  std::string closed = stopped.Url("/a.png");
  stopped.Stop();
  for (const std::string& url :
       {closed, std::string("::not a url"), std::string("file:///etc/hostname")}) {
    auto result = DownloadFile((dir / "a.png").string(), url);
    ASSERT_FALSE(result.has_value()) << url;
    // A refused connection, text that is no address and a scheme other than HTTP all fail in the
    // same form, with the address quoted as it was given.
    EXPECT_TRUE(result.error().message.starts_with("Get \"" + url + "\": "))
        << result.error().message;
  }
  EXPECT_TRUE(EntryNames(dir.path()).empty());
}

}  // namespace
}  // namespace zandrel::files
