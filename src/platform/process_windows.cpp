// windows.h first: the shell's header builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

// The id of the process that a restart replaces, for the new process.
constexpr const char* kPredecessorVariable = "ZANDREL_RESTARTED_FROM";

// Inheritable copies of this process's standard handles for one child, and the attribute
// list that lets the child inherit these and nothing else: sockets are inheritable by
// default on Windows, and a listening socket kept open by the new process would keep the
// port taken.
class StandardHandles {
 public:
  StandardHandles() {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE self = ::GetCurrentProcess();
    for (int i = 0; i < 3; ++i) {
      HANDLE h = ::GetStdHandle(ids[i]);
      if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
      if (::DuplicateHandle(self, h, self, &copies_[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        list_.push_back(copies_[i]);
      } else {
        copies_[i] = nullptr;
      }
    }
    if (list_.empty()) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
    initialized_ = true;
    if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list_.data(),
                                    list_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      attributes_ = attributes;
    }
  }
  ~StandardHandles() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()));
    }
    for (HANDLE h : copies_) {
      if (h != nullptr) ::CloseHandle(h);
    }
  }
  StandardHandles(const StandardHandles&) = delete;
  StandardHandles& operator=(const StandardHandles&) = delete;

  // Fills in `startup`; returns whether the child inherits handles at all.
  bool Prepare(STARTUPINFOEXW& startup, DWORD& flags) const {
    if (attributes_ == nullptr) return false;
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = copies_[0];
    startup.StartupInfo.hStdOutput = copies_[1];
    startup.StartupInfo.hStdError = copies_[2];
    startup.lpAttributeList = attributes_;
    startup.StartupInfo.cb = sizeof startup;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    return true;
  }

 private:
  HANDLE copies_[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> list_;
  std::vector<unsigned char> buffer_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

// Starts the program; with `exit_code`, waits for it to end and tells its exit code there.
Expected<void> Spawn(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>* env, DWORD* exit_code = nullptr) {
  std::wstring program = win::Widen(path);
  std::wstring line = win::CommandLine(path, args);
  std::wstring block;
  if (env != nullptr) {
    for (const auto& e : *env) {
      block += win::Widen(e);
      block += L'\0';
    }
    block += L'\0';
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // The standard streams are handed on as they are (a console, a pipe or a file); no other
  // handle of ours is.
  StandardHandles handles;
  BOOL inherit = handles.Prepare(startup, flags) ? TRUE : FALSE;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags,
                        env != nullptr ? block.data() : nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
    return Fail("could not start %s: %s", path, win::ErrorText(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  bool waited =
      exit_code == nullptr || (::WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                               ::GetExitCodeProcess(info.hProcess, exit_code));
  DWORD error = waited ? 0 : ::GetLastError();
  ::CloseHandle(info.hProcess);
  if (!waited) return Fail("wait for %s: %s", path, win::ErrorText(error));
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
  if (ec) return Fail("could not resolve %s: %s", exec_path, ErrorCodeText(ec));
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

Expected<ProgramEnd> RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("could not start a program: none named");
  std::fflush(stdout);
  std::fflush(stderr);
  DWORD code = 0;
  auto ran = Spawn(argv[0], {argv.begin() + 1, argv.end()}, nullptr, &code);
  if (!ran) return std::unexpected(ran.error());
  return ProgramEnd{.exit_status = static_cast<int>(code)};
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
  // process's environment and standard streams) and this one ends. The new one waits for
  // that (AwaitPredecessor), then takes over the address this one listened on.
  SetEnv(kPredecessorVariable, std::to_string(::GetCurrentProcessId()));
  if (auto started = Spawn(path, args, nullptr); !started) {
    UnsetEnv(kPredecessorVariable);
    return started.error();
  }
  ::ExitProcess(0);
}

void AwaitPredecessor() {
  std::optional<std::string> id = GetEnv(kPredecessorVariable);
  if (!id) return;
  // Not passed on to a program this one starts in turn.
  UnsetEnv(kPredecessorVariable);
  char* end = nullptr;
  unsigned long pid = std::strtoul(id->c_str(), &end, 10);
  if (id->empty() || *end != '\0' || pid == 0) return;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;  // ended already
  ::WaitForSingleObject(process, 10000);
  ::CloseHandle(process);
}

}  // namespace zandrel::platform
