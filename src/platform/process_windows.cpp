#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/process.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

Expected<void> Spawn(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>* env) {
  std::wstring program = win::Widen(path);
  std::wstring line;
  win::AppendQuoted(line, program);
  for (const auto& a : args) {
    line += L' ';
    win::AppendQuoted(line, win::Widen(a));
  }
  std::wstring block;
  if (env != nullptr) {
    for (const auto& e : *env) {
      block += win::Widen(e);
      block += L'\0';
    }
    block += L'\0';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Standard handles are inherited through the console; nothing else is (bInheritHandles
  // FALSE), so no socket of ours outlives us in the child.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, env != nullptr ? block.data() : nullptr,
                        nullptr, &startup, &info)) {
    return Fail("could not start %s: %s", path, win::ErrorText(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  std::wstring wide_name = win::Widen(name);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return win::Narrow(value);
}

void SetEnv(const char* name, const std::string& value) {
  // Both the process's block (children, GetEnv) and the C runtime's copy (getenv).
  ::_wputenv_s(win::Widen(name).c_str(), win::Widen(value).c_str());
  ::SetEnvironmentVariableW(win::Widen(name).c_str(), win::Widen(value).c_str());
}

void UnsetEnv(const char* name) {
  ::_wputenv_s(win::Widen(name).c_str(), L"");
  ::SetEnvironmentVariableW(win::Widen(name).c_str(), nullptr);
}

Expected<std::string> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) {
      return Fail("could not find the running executable: %s", win::ErrorText(::GetLastError()));
    }
    if (size < path.size()) {
      path.resize(size);
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
  return win::Narrow(path);
}

std::vector<std::string> ProcessArgs() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; argv != nullptr && i < count; ++i) args.push_back(win::Narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::vector<std::string> ProcessEnv() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    // Entries such as "=C:=C:\dir" keep the current folder of each drive: not variables.
    if (*e != L'=') env.push_back(win::Narrow(e));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

Expected<Executable> GetExecutable() {
  auto path = ExecutablePath();
  if (!path) return std::unexpected(path.error());
  return GetExecutable(*path);
}

Expected<Executable> GetExecutable(const std::string& exec_path) {
  std::error_code ec;
  fs::path orig = fs::canonical(fs::path(win::Widen(exec_path)), ec);
  if (ec) return Fail("could not resolve %s: %s", exec_path, ec.message());
  Executable exe;
  exe.Exec = exec_path;
  exe.Orig = win::Narrow(orig.native());
  exe.Dir = win::Narrow(orig.parent_path().native());
  exe.Filename = win::Narrow(orig.filename().native());
  exe.Args = ProcessArgs();
  exe.Env = ProcessEnv();
  return exe;
}

Expected<void> StartProcess(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  return Spawn(path, args, &env);
}

Error RestartSelf(const std::string& exec_path) {
  std::string path = exec_path;
  if (path.empty()) {
    auto current = ExecutablePath();
    if (!current) return current.error();
    path = *current;
  }
  std::vector<std::string> args = ProcessArgs();
  if (!args.empty()) args.erase(args.begin());
  std::fflush(nullptr);
  // Windows cannot run a program in place of this one: the new one is started (with this
  // process's environment and console) and this one ends.
  if (auto started = Spawn(path, args, nullptr); !started) return started.error();
  ::ExitProcess(0);
}

}  // namespace zandrel::platform
