// What only Windows does: wide-character paths, long paths, known folders, the per-user
// data protection of the API key, backslash paths, the environment in UTF-16.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "acc/folders.h"
#include "core/secret.h"
#include "platform/dirs.h"
#include "platform/documents.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/windows_util.h"
#include "support/fixtures.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using platform::win::Narrow;
using platform::win::Widen;
using testing::ScopedEnv;
using testing::TempDir;

// A path's native text is UTF-16 on Windows. path.string() would convert it to the ANSI code page
// and could lose letters such as 車, so the tests compare paths in UTF-8 through this helper.
std::string Utf8(const fs::path& path) { return Narrow(path.native()); }

TEST(WindowsSecretTest, ProtectsWithTheUsersDataProtectionAndReadsPlainKeys) {
  core::SecretBox box("unused.key");
  auto stored = box.Protect("my-api-key");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  // The prefix is how Unprotect tells a protected value from a plain one: "typed-key" below has
  // none and comes back as it is, while a value with the prefix and a damaged rest is an error,
  // not a plain key.
  EXPECT_TRUE(stored->starts_with("dpapi:v1:")) << *stored;
  EXPECT_EQ(stored->find("my-api-key"), std::string::npos);
  EXPECT_EQ(box.Unprotect(*stored).value(), "my-api-key");
  // A key typed into the file by hand.
  EXPECT_EQ(box.Unprotect("typed-key").value(), "typed-key");
  // An empty key stays empty and gets no prefix, so "no key set" still reads as empty in the
  // stored settings.
  EXPECT_EQ(box.Protect("").value(), "");
  // Damaged: not base64, or a blob the system does not take.
  EXPECT_FALSE(box.Unprotect("dpapi:v1:***").has_value());
  // This one is valid base64, so it gets past the decoding and has to fail in the system's own
  // unprotect call; "***" above already fails at the decoding.
  EXPECT_FALSE(box.Unprotect("dpapi:v1:" + core::Base64Encode("not a blob")).has_value());
  // Checked last, after Protect and Unprotect have both run: neither may have created the key file
  // whose name the box was given.
  EXPECT_FALSE(fs::exists("unused.key"));
}

TEST(WindowsFileTest, WritesReadsAndRemovesFilesWithNamesOutsideAscii) {
  TempDir dir;
  for (std::string name : {"plain.json", "Ünïcödé ñame.json", "車 カー.json", "emoji 🏎.dds"}) {
    std::string path = Utf8(dir.path()) + "\\" + name;
    ASSERT_TRUE(platform::WriteFileAtomic(path, "first").has_value()) << name;
    // The second write meets the file of the first, so replacing an existing target is covered
    // too. The "\r\n" must come back unchanged: 6 letters and 2 line-end bytes make the 8 bytes
    // that IdentifyFile reports below.
    ASSERT_TRUE(platform::WriteFileAtomic(path, "second\r\n").has_value()) << name;
    EXPECT_EQ(platform::ReadFileBytes(path).value(), "second\r\n") << name;
    EXPECT_TRUE(fs::exists(fs::path(Widen(path)))) << name;
    auto identity = platform::IdentifyFile(path);
    ASSERT_TRUE(identity.has_value()) << name;
    EXPECT_EQ(identity->Size, 8u);
    ASSERT_TRUE(platform::RemoveFile(path).has_value()) << name;
    EXPECT_TRUE(platform::ReadFileBytes(path).error().missing) << name;
  }
  // No temporary file is left beside the targets.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// One differing field is enough to make it another file state. The tests below hold some fields
// equal on purpose, so that a single remaining one has to show the change.
bool SameIdentity(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         a.ModifiedNs == b.ModifiedNs && a.ChangedNs == b.ChangedNs;
}

// Sets the last-write time of the file at `path` to `time`.
void SetWriteTime(const std::string& path, const FILETIME& time) {
  HANDLE h = ::CreateFileW(platform::win::FileApiPath(path).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
  // write time unchanged.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The two null pointers leave the creation and last-access times as they are.
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &time));
  ::CloseHandle(h);
}

FILETIME WriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. On failure
  // the zeroed time is returned.
  EXPECT_TRUE(::GetFileAttributesExW(platform::win::FileApiPath(path).c_str(),
                                     GetFileExInfoStandard, &data));
  return data.ftLastWriteTime;
}

TEST(WindowsFileTest, IdentityStaysForAnUntouchedFileAndChangesWithItsContentOrItsPlace) {
  TempDir dir;
  std::string folder = Utf8(dir.path());
  std::string path = folder + "\\decals.dds";
  ASSERT_TRUE(platform::WriteFileAtomic(path, "first").has_value());
  auto first = platform::IdentifyFile(path);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(first->Size, 5u);

  // The same file, however its path is spelled.
  std::string lower_drive = path;
  // The cast keeps a byte above 127 from reaching tolower as a negative number, which is
  // undefined.
  lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  std::string forward = path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const std::string& spelled : {path, lower_drive, forward}) {
    auto again = platform::IdentifyFile(spelled);
    ASSERT_TRUE(again.has_value()) << spelled;
    EXPECT_TRUE(SameIdentity(*first, *again)) << spelled;
  }

  // Another file of the folder: the same volume, another index.
  std::string other = folder + "\\sponsors.dds";
  // "other" has five bytes like "first", so when this file later takes the place of decals.dds its
  // size does not give it away.
  ASSERT_TRUE(platform::WriteFileAtomic(other, "other").has_value());
  auto beside = platform::IdentifyFile(other);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->Device, first->Device);
  EXPECT_NE(beside->Inode, first->Inode);

  // Rewritten in place with bytes of the same size and its old write time put back: the
  // change time tells.
  FILETIME written = WriteTime(path);
  ::Sleep(20);
  {
    // Opened directly and not through WriteFileAtomic, so that the same file stays in place and
    // just its bytes change. "FIRST" again has five bytes.
    HANDLE h = ::CreateFileW(platform::win::FileApiPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(::WriteFile(h, "FIRST", 5, &n, nullptr));
    ::CloseHandle(h);
  }
  // The time is put back after the writing handle is closed, so that the write cannot stamp the
  // file anew afterwards.
  SetWriteTime(path, written);
  auto rewritten = platform::IdentifyFile(path);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->Size, first->Size);
  EXPECT_EQ(rewritten->ModifiedNs, first->ModifiedNs);
  // Size and ModifiedNs were just found equal, so the difference must lie in the remaining fields.
  // The 20 ms sleep before the write gives the change time room to move on.
  EXPECT_FALSE(SameIdentity(*first, *rewritten));

  // Replaced by another file of the same size and write time: the index tells.
  SetWriteTime(other, written);
  // A move within one volume keeps the file's index, so `path` now carries the index that `other`
  // had. It also leaves nothing at `other`, which the last check of this test relies on.
  ASSERT_TRUE(::MoveFileExW(platform::win::FileApiPath(other).c_str(),
                            platform::win::FileApiPath(path).c_str(), MOVEFILE_REPLACE_EXISTING));
  auto replaced = platform::IdentifyFile(path);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->Size, first->Size);
  EXPECT_EQ(replaced->ModifiedNs, first->ModifiedNs);
  EXPECT_EQ(replaced->Inode, beside->Inode);
  EXPECT_NE(replaced->Inode, rewritten->Inode);

  // A file that is not there is an error that says so.
  auto missing = platform::IdentifyFile(other);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().missing);
}

TEST(WindowsFileTest, ErrorsCarryTheSystemsText) {
  TempDir dir;
  std::string missing = Utf8(dir.path()) + "\\missing\\file.txt";
  auto read = platform::ReadWholeFile(missing);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.starts_with("open " + missing + ": ")) << read.error().message;
  auto removed = platform::RemoveFile(missing);
  ASSERT_FALSE(removed.has_value());
  // The folder is missing here, not just the file. Windows has a separate error code for that, and
  // it must count as missing as well.
  EXPECT_TRUE(removed.error().missing);
  EXPECT_FALSE(removed.error().text.empty());
  auto written = platform::WriteFileAtomic(missing, "x");
  ASSERT_FALSE(written.has_value());
  // WriteFileAtomic does not make the parent folder. Its error names the target as the caller gave
  // it, not a temporary file.
  EXPECT_TRUE(written.error().message.starts_with("create " + missing + ": "));
}

TEST(WindowsFileTest, PathsLongerThanTheClassicLimitWork) {
  TempDir dir;
  std::string path = Utf8(dir.path());
  // Folders of a livery library nested deep enough to pass 260 characters.
  for (int i = 0; i < 8; ++i) {
    // Each round adds a backslash and 40 letters: 8 × 41 = 328 characters, and "\decals_1.dds"
    // adds 13, so the file's path passes 300 however short the temporary folder's is.
    path += "\\" + std::string(40, static_cast<char>('a' + i));
    // CreateDirectoryW makes one level at a time, so each folder must exist before the next round
    // goes deeper.
    ASSERT_TRUE(::CreateDirectoryW(platform::win::FileApiPath(path).c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  std::string file = path + "\\decals_1.dds";
  ASSERT_GT(file.size(), 300u);
  // The standard library's functions get the long form through FsPath.
  std::error_code ec;
  // The forward slashes are deliberate: Windows does not convert them in a long-form path, so this
  // works only if FsPath has turned them into backslashes.
  fs::create_directories(platform::FsPath(path + "/sub/folder"), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(fs::is_directory(platform::FsPath(path + "/sub/folder")));
  ASSERT_TRUE(platform::WriteFileAtomic(file, "deep").has_value());
  EXPECT_EQ(platform::ReadWholeFile(file).value(), "deep");
  std::FILE* f = platform::OpenFile(file, "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(platform::IdentifyFile(file).has_value());
  EXPECT_TRUE(platform::RemoveFile(file).has_value());
}

TEST(WindowsFileTest, ExclusiveOpenRefusesAnExistingFile) {
  TempDir dir;
  std::string path = Utf8(dir.path()) + "\\temp.zandrel-download";
  std::FILE* first = platform::OpenFile(path, "wbx");
  ASSERT_NE(first, nullptr);
  std::fclose(first);
  // Cleared first, so that the EEXIST read below can only come from the refused open. The "x" in
  // the mode asks for that refusal.
  errno = 0;
  EXPECT_EQ(platform::OpenFile(path, "wbx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
}

TEST(WindowsFileTest, AppendsWholeLines) {
  TempDir dir;
  std::string path = Utf8(dir.path()) + "\\debug.log";
  ASSERT_TRUE(platform::AppendToFile(path, "one\n").has_value());
  ASSERT_TRUE(platform::AppendToFile(path, "two\n").has_value());
  EXPECT_EQ(platform::ReadWholeFile(path).value(), "one\ntwo\n");
}

TEST(WindowsDirsTest, ConfigFolderFromXdgWithUserProfileElseLocalAppData) {
  TempDir dir;
  ScopedEnv profile("USERPROFILE", Utf8(dir.path()));
  {
    // Setting a variable does not expand its value, so ConfigHome itself has to replace
    // %USERPROFILE% with the temporary folder set above.
    ScopedEnv config("XDG_CONFIG_HOME", "%USERPROFILE%\\.config");
    EXPECT_EQ(Utf8(platform::ConfigHome()), Utf8(dir.path()) + "\\.config");
    auto file = platform::SearchConfigFile("zandrel/settings.ini");
    ASSERT_TRUE(file.has_value());
    // Asking for the file's path has already created its folder, so a caller can write the file
    // straight away.
    EXPECT_TRUE(fs::is_directory(dir.path() / ".config" / "zandrel"));
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    std::string local = Utf8(platform::ConfigHome());
    EXPECT_FALSE(local.empty());
    EXPECT_TRUE(local.ends_with("AppData\\Local")) << local;
    EXPECT_EQ(Utf8(platform::CacheHome()), local);
  }
  // A relative value is not taken.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative\\config");
  EXPECT_TRUE(Utf8(platform::ConfigHome()).ends_with("AppData\\Local"));
}

TEST(WindowsDirsTest, ConfigDirsAreSeparatedBySemicolons) {
  TempDir dir;
  fs::path blocked = dir.path() / "blocked";
  // A plain file stands at the config home's name, so the folder "zandrel" cannot be made beneath
  // it and the search has to go on to XDG_CONFIG_DIRS.
  testing::WriteFile(blocked, "a file where a folder would go");
  ScopedEnv config("XDG_CONFIG_HOME", Utf8(blocked));
  // A colon could not separate the entries, as it follows the drive letter. The relative first
  // entry is passed over, and the second gives the result.
  ScopedEnv dirs("XDG_CONFIG_DIRS", "relative;" + Utf8(dir.path() / "system"));
  auto file = platform::SearchConfigFile("zandrel/settings.ini");
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(Utf8(*file), Utf8(dir.path() / "system" / "zandrel" / "settings.ini"));
}

TEST(WindowsDocumentsTest, XdgDocumentsDirComesBeforeTheKnownFolder) {
  {
    ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);
    std::string known = platform::DocumentsFolder();
    EXPECT_FALSE(known.empty());
    EXPECT_TRUE(fs::path(Widen(known)).is_absolute()) << known;
    EXPECT_FALSE(platform::ProtonDocumentsFolder("805550").has_value());
  }
  ScopedEnv documents("XDG_DOCUMENTS_DIR", "D:\\Dokumente für Spiele");
  EXPECT_EQ(platform::DocumentsFolder(), "D:\\Dokumente für Spiele");
  // The test never creates this folder. The base folder comes with forward slashes, although
  // DocumentsFolder returns the variable's backslashes untouched.
  EXPECT_EQ(acc::DetectBaseFolder(), "D:/Dokumente für Spiele/Assetto Corsa Competizione");
}

TEST(WindowsPathsTest, Utf8PathsBecomeWidePathsAndBack) {
  // fs::path(std::string) would read the bytes in the ANSI code page; FsPath reads UTF-8.
  fs::path path = platform::FsPath("C:/Zoë/車.json");
  // The expected letters are written as UTF-16 escapes: ë is 00eb and 車 is 8eca. The slashes have
  // become backslashes too.
  EXPECT_EQ(path.native(), L"C:\\Zo\u00eb\\\u8eca.json");
  EXPECT_EQ(platform::Utf8Path(path), "C:\\Zoë\\車.json");
  TempDir dir;
  fs::path folder = platform::FsPath(Utf8(dir.path()) + "/Écurie_Zoë_車");
  ASSERT_TRUE(fs::create_directories(folder));
  EXPECT_TRUE(fs::is_directory(platform::FsPath(Utf8(dir.path()) + "\\Écurie_Zoë_車")));
}

TEST(WindowsPathsTest, LocalPathsUseBackslashes) {
  EXPECT_EQ(platform::NativePath("C:/Users/Zoë/Documents/a b/c.json"),
            "C:\\Users\\Zoë\\Documents\\a b\\c.json");
  EXPECT_EQ(platform::GenericPath("C:\\Users\\x"), "C:/Users/x");
  // The slash inside the relative name is converted as well, not just the one that joins the two
  // parts.
  EXPECT_EQ(acc::GetPathForFileName("C:/Docs/Customs/Liveries/Team_1", "sub/decals.png"),
            "C:\\Docs\\Customs\\Liveries\\Team_1\\sub\\decals.png");
}

TEST(WindowsTextTest, LowerCasesUnicode) {
  // Letters are mapped one by one, without regard to their place in the word: the last Σ becomes
  // σ, not the word-final ς, and ß stays. The literals below are split after \xff because a
  // following B would be read as another hex digit.
  EXPECT_EQ(platform::ToLowerUtf8("ÄÖÜ Straße ΣΑΣ ABC"), "äöü straße σασ abc");
  // Bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(platform::ToLowerUtf8(std::string("A\xff"
                                              "B",
                                              3)),
            std::string("a\xff"
                        "b",
                        3));
}

TEST(WindowsProcessTest, EnvironmentAndExecutablePath) {
  {
    ScopedEnv value("ZANDREL_TEST_VALUE", "Zoë 車");
    EXPECT_EQ(platform::GetEnv("ZANDREL_TEST_VALUE").value(), "Zoë 車");
    bool found = false;
    for (const auto& entry : platform::ProcessEnv()) found |= entry == "ZANDREL_TEST_VALUE=Zoë 車";
    EXPECT_TRUE(found);
  }
  // The override ended with the block, and the variable is gone again, not left behind as an empty
  // value.
  EXPECT_FALSE(platform::GetEnv("ZANDREL_TEST_VALUE").has_value());
  auto path = platform::ExecutablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->ends_with(".exe")) << *path;
  auto exe = platform::GetExecutable();
  ASSERT_TRUE(exe.has_value());
  // Dir and Filename are UTF-8, so each is widened before joining; together they must name the
  // running program's file.
  EXPECT_TRUE(fs::exists(fs::path(Widen(exe->Dir)) / Widen(exe->Filename)));
  EXPECT_FALSE(exe->Args.empty());
}

}  // namespace
}  // namespace zandrel
