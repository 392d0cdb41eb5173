// The Recycle Bin. Under Wine the shell's recycle puts the file into the freedesktop.org trash
// of the Linux home, where this test looks for it; on Windows it checks what it can
// see from the outside: the file left its folder, and what cannot be recycled says why.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/trash.h"
#include "platform/windows_util.h"
#include "support/fixtures.h"
#include "sync/file_care.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using platform::win::Widen;
using testing::TempDir;
using testing::WriteFile;

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Linux home's trash as this program sees it: Wine names the home "\\??\\Z:\\...".
fs::path WineHomeTrash() {
  const char* home = std::getenv("WINEHOMEDIR");
  std::string text = home != nullptr ? home : "";
  if (text.starts_with("\\??\\")) text.erase(0, 4);
  if (text.empty()) return {};
  return fs::path(Widen(text)) / ".local" / "share" / "Trash";
}

TEST(RecycleBinTest, FilesAndFoldersLeaveTheirFolderForTheBin) {
  TempDir dir;
  fs::path liveries = dir.path() / L"Liveries";
  // Names no other test of this run gives to the trash, or the bin would rename ours.
  std::wstring unique =
      std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
  std::wstring file_name = L"decals-" + unique + L".png";
  std::wstring folder_name = L"Team B " + unique;
  WriteFile(liveries / L"Équipe Ärger" / file_name, "paint");
  WriteFile(liveries / folder_name / "zandrel.txt", "marker");

  auto file = platform::MoveToTrash(liveries / L"Équipe Ärger" / file_name);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_FALSE(fs::exists(liveries / L"Équipe Ärger" / file_name));
  auto folder = platform::MoveToTrash(liveries / folder_name);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_FALSE(fs::exists(liveries / folder_name));

  auto missing = platform::MoveToTrash(liveries / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("gone.png"), std::string::npos);

  if (UnderWine()) {
    fs::path trash = WineHomeTrash();
    ASSERT_FALSE(trash.empty());
    EXPECT_EQ(testing::ReadFile(trash / "files" / file_name), "paint");
    EXPECT_EQ(testing::ReadFile(trash / "files" / folder_name / "zandrel.txt"), "marker");
    EXPECT_TRUE(fs::exists(trash / "info" / (file_name + L".trashinfo")));
  }
}

TEST(RecycleBinTest, ASyncRemovalSaysMovedToTrash) {
  TempDir dir;
  fs::path file = dir.path() / "withdrawn.png";
  WriteFile(file, "bye");
  auto outcome = sync::SetAside(platform::win::Narrow(file.native()), sync::FileCare{true});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, sync::SetAsideOutcome::kTrashed);
  EXPECT_FALSE(fs::exists(file));
}

// What the Recycle Bin cannot take stays where it is, also when a sync asks to set it aside:
// here a path too long for the shell, where the shell would not recycle it.
TEST(RecycleBinTest, WhatTheBinCannotTakeIsKept) {
  TempDir dir;
  // Made through "\\?\" names: the plain calls stop at MAX_PATH themselves.
  std::wstring outer = dir.path().wstring() + L"\\" + std::wstring(120, L'a');
  std::wstring folder = outer + L"\\" + std::wstring(120, L'b');
  std::wstring file = folder + L"\\decals.png";
  ASSERT_GE(file.size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + outer).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
  HANDLE handle = ::CreateFileW((L"\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ::CloseHandle(handle);
  auto there = [&] {
    return ::GetFileAttributesW((L"\\\\?\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES;
  };

  auto ready = platform::ReadyTrashFor(fs::path(file));
  ASSERT_FALSE(ready);
  EXPECT_NE(ready.error().message.find("too long for the Recycle Bin"), std::string::npos)
      << ready.error().message;
  auto outcome = sync::SetAside(platform::win::Narrow(file), sync::FileCare{true});
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message.find("the Recycle Bin could not take it ("), std::string::npos)
      << outcome.error().message;
  EXPECT_NE(outcome.error().message.find("it was kept"), std::string::npos);
  EXPECT_TRUE(there());
}

}  // namespace
}  // namespace zandrel
