#pragma once
// Helpers of the Windows implementations only (the *_windows.cpp files).

#include <string>
#include <string_view>
#include <vector>

namespace zandrel::platform::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// A path as the wide-character file APIs take it: "/" turned into "\", and an absolute path
// longer than the classic limit of 260 characters in its "\\?\" form, so that deep livery
// folders work. A path already in that form is left alone.
std::wstring FileApiPath(std::string_view path);

// The system's text for an error code of GetLastError ("The system cannot find the file
// specified."), without the trailing line break.
std::string ErrorText(unsigned long code);

// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a directory."), which
// mingw-w64's headers lack.
inline constexpr unsigned long kErrorDirectoryNotSupported = 336;

// Appends one argument to a command line as CommandLineToArgvW and the C runtime read it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg);

// The command line that starts `program` with `args`, each quoted as AppendQuoted does.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args);

// Whether a GetLastError code says that the file or its folder is missing.
bool IsMissing(unsigned long code);

}  // namespace zandrel::platform::win
