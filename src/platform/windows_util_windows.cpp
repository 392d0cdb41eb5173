#include <windows.h>

#include "platform/windows_util.h"

namespace zandrel::platform::win {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring FileApiPath(std::string_view path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Below the classic limit (less room for a file name in a folder) nothing changes, so
  // relative paths and short ones keep their ordinary meaning.
  if (wide.size() < 248 || wide.starts_with(L"\\\\?\\")) return wide;
  bool drive = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
  bool unc = wide.starts_with(L"\\\\");
  if (!drive && !unc) return wide;
  // The "\\?\" form takes the path as it is: "." and ".." must be resolved first.
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

// Windows's own words, for the codes that this program reports and that some systems carry
// no message for (Wine has none for these); empty for other codes.
std::string FallbackErrorText(unsigned long code) {
  switch (code) {
    case kErrorDirectoryNotSupported:
      return "An operation is not supported on a directory.";
    default:
      return "";
  }
}

}  // namespace

std::string ErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (size == 0) {
    size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (size > 0 && buffer != nullptr) {
    text = Narrow(std::wstring_view(buffer, size));
    ::LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = FallbackErrorText(code);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

bool IsMissing(unsigned long code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds
// blanks or quotes, backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(line, Widen(program));
  for (const auto& a : args) {
    line += L' ';
    AppendQuoted(line, Widen(a));
  }
  return line;
}

}  // namespace zandrel::platform::win
