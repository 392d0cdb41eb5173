// Finding Microsoft Edge as Windows records it. The tests write HKEY_CURRENT_USER's App Paths
// key (of the throw-away Wine prefix or test account) and point the install-folder variables
// at temporary folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/app_window.h"
#include "platform/windows_util.h"
#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kAppPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

using EnvOverride = testing::ScopedEnv;

class FindEdgeTest : public ::testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kAppPath); }

  static void SetAppPath(const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kAppPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }

  // A file that stands for msedge.exe.
  std::string MakeEdge(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "MZ";
    return win::Narrow(path.native());
  }

  testing::TempDir temp_;
};

TEST_F(FindEdgeTest, LooksInTheRegistryThenTheInstallFolders) {
  EnvOverride no_override(kEdgeVariable, std::nullopt);
  fs::path x86 = temp_.path() / "Program Files (x86)";
  fs::path local = temp_.path() / "Local";
  EnvOverride program_files_x86("ProgramFiles(x86)", win::Narrow(x86.native()));
  EnvOverride program_files("ProgramFiles", win::Narrow((temp_.path() / "Program Files").native()));
  EnvOverride local_app_data("LOCALAPPDATA", win::Narrow(local.native()));

  auto none = FindEdge();
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message.find("Microsoft Edge was not found"), std::string::npos);

  std::string in_local = MakeEdge(local / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  EXPECT_EQ(FindEdge().value_or(""), in_local);
  std::string in_x86 = MakeEdge(x86 / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  EXPECT_EQ(FindEdge().value_or(""), in_x86) << "%ProgramFiles(x86)% comes first";

  // The registry's word comes before the folders: the value as installers write it, also
  // in quotes; a value naming no file is passed over.
  std::string registered = MakeEdge(temp_.path() / "Edge Elsewhere" / "msedge.exe");
  SetAppPath(win::Widen(registered));
  EXPECT_EQ(FindEdge().value_or(""), registered);
  SetAppPath(L"\"" + win::Widen(registered) + L"\"");
  EXPECT_EQ(FindEdge().value_or(""), registered);
  SetAppPath((temp_.path() / "gone" / "msedge.exe").native());
  EXPECT_EQ(FindEdge().value_or(""), in_x86);
}

TEST_F(FindEdgeTest, TheVariableNamesTheExecutable) {
  std::string named = MakeEdge(temp_.path() / "fake" / "msedge.exe");
  {
    EnvOverride edge(kEdgeVariable, named);
    EXPECT_EQ(FindEdge().value_or(""), named);
  }
  EnvOverride missing(kEdgeVariable, win::Narrow((temp_.path() / "none.exe").native()));
  auto found = FindEdge();
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().message.find("ZANDREL_EDGE"), std::string::npos);
}

}  // namespace
}  // namespace zandrel::platform
