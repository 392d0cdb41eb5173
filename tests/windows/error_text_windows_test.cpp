// Errors in Windows's own words: WinHTTP's codes with their message and number, and the
// system's errors with the message of the real Windows code, not the C library's text.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/files.h"
#include "net/winhttp_util.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "platform/windows_util.h"
#include "support/fixtures.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using platform::win::Narrow;
using testing::TempDir;

// The C library's text, which a Windows user should not see for a Windows error.
std::string CText(int error) { return std::error_code(error, std::generic_category()).message(); }

bool Holds(const std::string& text, const std::string& words) {
  return platform::ToLowerUtf8(text).find(platform::ToLowerUtf8(words)) != std::string::npos;
}

TEST(WinHttpErrorTextTest, GivesWinHttpsWordsAndTheNumber) {
  struct Case {
    DWORD code;
    const char* words;
  };
  const Case cases[] = {
      {ERROR_WINHTTP_CANNOT_CONNECT, "connection with the server could not be established"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "could not be resolved"},
      {ERROR_WINHTTP_TIMEOUT, "timed out"},
  };
  for (const auto& c : cases) {
    std::string text = net::winhttp::ErrorText(c.code);
    EXPECT_TRUE(Holds(text, c.words)) << c.code << ": " << text;
    EXPECT_TRUE(text.ends_with(" (" + std::to_string(c.code) + ")")) << text;
    EXPECT_FALSE(text.starts_with("error ")) << text;
  }
  // A system code keeps the system's message alone.
  EXPECT_EQ(net::winhttp::ErrorText(ERROR_ACCESS_DENIED),
            platform::win::ErrorText(ERROR_ACCESS_DENIED));
}

TEST(SystemErrorTextTest, ErrnoValuesSpeakForTheirWindowsCodes) {
  struct Case {
    int error;
    DWORD code;
  };
  const Case cases[] = {
      {EACCES, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EIO, ERROR_IO_DEVICE},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOTDIR, ERROR_DIRECTORY},
      {EISDIR, platform::win::kErrorDirectoryNotSupported},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
  };
  for (const auto& c : cases) {
    std::string text = ErrnoText(c.error);
    EXPECT_EQ(text, platform::win::ErrorText(c.code)) << c.error;
    EXPECT_NE(text, CText(c.error)) << c.error;
    EXPECT_FALSE(text.starts_with("error ")) << c.error << ": " << text;
  }
  // The standard library's errors, errno values on Windows too, read the same way.
  TempDir dir;
  testing::WriteFile(dir / "file", "x");
  std::error_code ec;
  fs::create_directories(dir / "file" / "sub", ec);
  ASSERT_TRUE(ec);
  EXPECT_NE(ErrorCodeText(ec), ec.message());
  EXPECT_FALSE(ErrorCodeText(ec).starts_with("error ")) << ErrorCodeText(ec);
  EXPECT_EQ(ErrorCodeText(std::error_code(ERROR_SHARING_VIOLATION, std::system_category())),
            platform::win::ErrorText(ERROR_SHARING_VIOLATION));
}

TEST(SystemErrorTextTest, FileErrorsCarryTheRealWindowsError) {
  TempDir dir;
  std::string file = Narrow((dir / "held.dds").native());
  testing::WriteFile(dir / "held.dds", "bytes");
  {
    // The game holds the file open without sharing it.
    HANDLE held = ::CreateFileW((dir / "held.dds").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto hashed = files::FileMd5(file);
    ::CloseHandle(held);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().message,
              "open " + file + ": " + platform::win::ErrorText(ERROR_SHARING_VIOLATION));
  }
  // A folder where a file belongs.
  fs::create_directories(dir / "folder.dds");
  std::string folder = Narrow((dir / "folder.dds").native());
  auto read = platform::ReadWholeFile(folder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "read " + folder + ": " +
                platform::win::ErrorText(platform::win::kErrorDirectoryNotSupported));
  EXPECT_EQ(read.error().message.find(CText(EISDIR)), std::string::npos);
  // A read-only file, which Windows does not let anyone delete.
  std::string locked = Narrow((dir / "read-only.json").native());
  testing::WriteFile(dir / "read-only.json", "{}");
  ASSERT_TRUE(::SetFileAttributesW((dir / "read-only.json").c_str(), FILE_ATTRIBUTE_READONLY));
  auto removed = platform::RemoveFile(locked);
  ::SetFileAttributesW((dir / "read-only.json").c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, platform::win::ErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace zandrel
