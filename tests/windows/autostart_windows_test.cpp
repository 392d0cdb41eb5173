// Starting with the session on Windows: the per-user Run key's value "Zandrel". The tests write
// HKEY_CURRENT_USER of the throw-away Wine prefix (or test account) and put back what was there.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"Zandrel";

std::optional<std::wstring> RunValue() {
  wchar_t buffer[2048];
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_ANY, &type, buffer, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return std::wstring(buffer);
}

void SetRunValue(const std::wstring& value) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class StartWithSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = RunValue(); }
  void TearDown() override {
    if (saved_) {
      SetRunValue(*saved_);
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
    }
  }

  std::optional<std::wstring> saved_;
};

TEST_F(StartWithSessionTest, OnWritesTheQuotedProgramWithBackgroundAndOffRemovesIt) {
  struct Case {
    fs::path executable;
    std::wstring value;
  };
  const Case cases[] = {
      {L"C:\\Users\\Zoë\\AppData\\Local\\Programs\\zandrel\\zandrel.exe",
       L"\"C:\\Users\\Zoë\\AppData\\Local\\Programs\\zandrel\\zandrel.exe\" --background"},
      // Quoted also without a space; forward slashes as Windows writes them.
      {L"D:/Tools/zandrel.exe", L"\"D:\\Tools\\zandrel.exe\" --background"},
      // A long path's "\\?\" form is not a command line's.
      {L"\\\\?\\C:\\Program Files\\zandrel\\zandrel.exe",
       L"\"C:\\Program Files\\zandrel\\zandrel.exe\" --background"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable.string());
    ASSERT_TRUE(SetStartWithSession(true, c.executable).has_value());
    EXPECT_EQ(RunValue(), c.value);
    EXPECT_TRUE(StartsWithSession(c.executable));

    ASSERT_TRUE(SetStartWithSession(false, c.executable).has_value());
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(StartsWithSession(c.executable));
    // Off when it is off already.
    EXPECT_TRUE(SetStartWithSession(false, c.executable).has_value());
  }
}

TEST_F(StartWithSessionTest, CountsOnlyAValueThatNamesThisProgram) {
  const fs::path exe = L"C:\\Programs\\zandrel\\zandrel.exe";
  struct Case {
    std::wstring value;
    bool names_it;
  };
  const Case cases[] = {
      {L"\"C:\\Programs\\zandrel\\zandrel.exe\" --background", true},
      // File names do not tell upper from lower case; written by hand without quotes.
      {L"c:\\programs\\ZANDREL\\Zandrel.EXE --background", true},
      {L"\"C:\\Old\\zandrel\\zandrel.exe\" --background", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.begin(), c.value.end()));
    SetRunValue(c.value);
    EXPECT_EQ(StartsWithSession(exe), c.names_it);
  }
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
  EXPECT_FALSE(StartsWithSession(exe));
  // Turning it on replaces another copy's value.
  SetRunValue(L"\"C:\\Old\\zandrel\\zandrel.exe\" --background");
  ASSERT_TRUE(SetStartWithSession(true, exe).has_value());
  EXPECT_TRUE(StartsWithSession(exe));
}

}  // namespace
}  // namespace zandrel::platform
