// windows.h first: the shell's header builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <string>

#include "platform/autostart.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Zandrel";

// The path as Windows' own programs write it: backslashes, without a "\\?\" in front.
std::wstring PlainPath(const fs::path& executable) {
  std::wstring path = executable.native();
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
  return path;
}

// The value's text; empty when it is missing or no text.
std::wstring ReadRunValue() {
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return {};
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

}  // namespace

Expected<void> SetStartWithSession(bool on, const fs::path& executable) {
  HKEY key = nullptr;
  LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) {
    return Fail("could not open the registry key HKEY_CURRENT_USER\\%s: %s",
                win::Narrow(kRunKey), win::ErrorText(static_cast<unsigned long>(opened)));
  }
  LSTATUS done = ERROR_SUCCESS;
  if (on) {
    // Quoted always, as Windows asks of a Run value: unquoted, a path with a space could start
    // another program. (A path holds no quotes.)
    std::wstring command = L"\"" + PlainPath(executable) + L"\" --background";
    done = ::RegSetValueExW(key, kValueName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    done = ::RegDeleteValueW(key, kValueName);
    if (done == ERROR_FILE_NOT_FOUND) done = ERROR_SUCCESS;
  }
  ::RegCloseKey(key);
  if (done != ERROR_SUCCESS) {
    return Fail("could not %s the registry value %s under HKEY_CURRENT_USER\\%s: %s",
                on ? "write" : "remove", win::Narrow(kValueName), win::Narrow(kRunKey),
                win::ErrorText(static_cast<unsigned long>(done)));
  }
  return {};
}

bool StartsWithSession(const fs::path& executable) {
  std::wstring value = ReadRunValue();
  if (value.empty()) return false;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(value.c_str(), &count);
  if (argv == nullptr) return false;
  std::wstring program = count > 0 ? argv[0] : L"";
  ::LocalFree(argv);
  std::wstring expected = PlainPath(executable);
  // File names on Windows do not tell upper from lower case.
  return !program.empty() &&
         ::CompareStringOrdinal(program.c_str(), static_cast<int>(program.size()),
                                expected.c_str(), static_cast<int>(expected.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace zandrel::platform
