/*
 * Finds the Edge executable, starts it so that it cannot outlive the launcher, and lets one
 * instance of the program hold a lock. The path from FindEdge is meant for Start, which puts the
 * browser into the job made by the constructor. BringForward asks that same job for its processes
 * and looks for a window of theirs. Closing the job's handle, in the destructor or by the system
 * when this process ends, ends the browsers in it. InstanceLock shares no state with the launcher.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/app_window.h"
#include "platform/process.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kEdgeAppPath =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The error_code overload does not throw, so a path that cannot be examined counts as no file.
bool IsFile(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// The key's default value, with environment references expanded and surrounding quotes
// (which installers sometimes write) taken off.
std::wstring AppPath(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, kEdgeAppPath, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring value;
  DWORD bytes = 0;
  // A REG_EXPAND_SZ value is expanded and then counts as REG_SZ.
  constexpr DWORD kTypes = RRF_RT_REG_SZ;
  if (::RegGetValueW(key, nullptr, nullptr, kTypes, nullptr, nullptr, &bytes) == ERROR_SUCCESS &&
      bytes > 0) {
    // The size is in bytes. One extra character leaves room for a terminator, and the value is
    // later cut at its first null.
    value.resize(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(key, nullptr, nullptr, kTypes, nullptr, value.data(), &bytes) ==
        ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), value.size()));
    } else {
      value.clear();
    }
  }
  ::RegCloseKey(key);
  // Two characters at least, so that a lone quote is not taken for both the opening and the
  // closing one.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::wstring EnvPath(const wchar_t* name) {
  // The first call counts the terminator, the second does not: "C:\Program Files" gives 17, then
  // 16.
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  return value;
}

}  // namespace

Expected<std::string> FindEdge() {
  // A path set here is final: if it is no file, the search fails instead of going on to another
  // Edge. An empty variable counts as unset.
  if (auto named = GetEnv(kEdgeVariable); named && !named->empty()) {
    if (IsFile(win::Widen(*named))) return *named;
    return Fail("%s names %s, which is not a file", kEdgeVariable, *named);
  }
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      std::wstring path = AppPath(root, view);
      if (IsFile(path)) return win::Narrow(path);
    }
  }
  for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::wstring folder = EnvPath(base);
    // With an empty base the path would start at the root of the current drive.
    if (folder.empty()) continue;
    std::wstring path = folder + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (IsFile(path)) return win::Narrow(path);
  }
  return Fail(
      "Microsoft Edge was not found (neither in the registry's App Paths nor in its "
      "usual install folders)");
}

AppWindowLauncher::AppWindowLauncher() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The limit acts when the last handle to the job closes, which also happens if this process
    // crashes. The handle is not inheritable, so no child can keep the job open.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  job_ = job;
}

AppWindowLauncher::~AppWindowLauncher() {
  if (job_ != nullptr) ::CloseHandle(job_);
}

Expected<void> AppWindowLauncher::Start(const std::string& browser,
                                        const std::vector<std::string>& args) {
  std::wstring program = win::Widen(browser);
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The program
  // is passed separately, so spaces in its path cannot be misread.
  std::wstring line = win::CommandLine(browser, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes the job. No handle
  // of ours is inherited (the listening socket above all).
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &info)) {
    return Fail("could not start %s: %s", browser, win::ErrorText(::GetLastError()));
  }
  // Without the job the window simply outlives a closed console.
  if (job_ != nullptr) ::AssignProcessToJobObject(job_, info.hProcess);
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Success means that the process was created, not that its window is up.
  return {};
}

bool AppWindowLauncher::BringForward() {
  if (job_ == nullptr) return false;
  // The processes of the job: a browser hands a window to its running instance, which is in
  // the job since this launcher started it.
  constexpr DWORD kMaxProcesses = 512;
  std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                    kMaxProcesses * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
  list->NumberOfAssignedProcesses = kMaxProcesses;
  if (!::QueryInformationJobObject(job_, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buffer.size()), nullptr)) {
    return false;
  }
  struct Search {
    std::vector<DWORD> ids;
    HWND found = nullptr;
  } search;
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    search.ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
  }
  if (search.ids.empty()) return false;
  // The first visible, titled top-level window of one of them that no other window owns.
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        // A lambda that captures nothing can serve as the callback, so its state travels in
        // `param`. EnumWindows returns only when it is done, so `search` may live on the stack.
        // TRUE goes on to the next window, FALSE stops.
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (std::find(s->ids.begin(), s->ids.end(), pid) == s->ids.end()) return TRUE;
        if (!::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER) != nullptr ||
            ::GetWindowTextLengthW(hwnd) == 0) {
          return TRUE;
        }
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  ::SetForegroundWindow(search.found);
  // Says that a window was found; Windows may still refuse to give it the foreground.
  return true;
}

// Has an effect only while this process may itself set the foreground window.
void AllowAnyForegroundWindow() { ::AllowSetForegroundWindow(ASFW_ANY); }

InstanceLock::InstanceLock(std::string_view name) {
  std::wstring full = L"Local\\" + win::Widen(name);
  // FALSE creates the mutex unowned. If the name exists already, this opens the same mutex, and
  // Take decides who holds it.
  mutex_ = ::CreateMutexW(nullptr, FALSE, full.c_str());
}

InstanceLock::~InstanceLock() {
  if (mutex_ == nullptr) return;
  // Only the owning thread can release a mutex, so destroy the lock on the thread that took it.
  if (owned_) ::ReleaseMutex(mutex_);
  ::CloseHandle(mutex_);
}

bool InstanceLock::Take(unsigned long timeout_ms) {
  // A thread can take its own mutex again and would then owe a second release; returning here
  // keeps it at one.
  if (owned_) return true;
  if (mutex_ == nullptr) return true;  // no lock to be had: run as the only one
  DWORD waited = ::WaitForSingleObject(mutex_, timeout_ms);
  // An abandoned mutex passes to the waiter just as a free one does. A timeout leaves `owned_`
  // false, so Take can be tried again.
  owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  return owned_;
}

}  // namespace zandrel::platform
