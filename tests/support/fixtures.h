#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "core/logging.h"
#include "shell/app_context.h"

namespace zandrel::testing {

// The MD5 of the five bytes "hello", which the download tests serve.
inline constexpr const char* kHelloMd5 = "5d41402abc4b2a76b9719d911017c592";

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Ends the process at once, as std::_Exit does, after removing every TempDir it still holds: for
// the child of a death test, whose fixture's destructors never run.
[[noreturn]] void ExitRemovingTempDirs(int code);

// Sets (or with nullopt unsets) an environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory and restores it at the end.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

// The system's texts for a missing file and for a missing folder on the way to a file (both
// "No such file or directory" on Linux; Windows names them apart).
std::string MissingFileText();
std::string MissingFolderText();

// Whether this system lets the tests make symbolic links (Wine and Windows without the
// developer mode do not).
bool CanMakeSymlinks();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);
// The names of the entries of a folder, sorted.
std::vector<std::string> EntryNames(const std::filesystem::path& dir);

// One event as the page received it.
struct RecordedEvent {
  std::string name;
  Json args;  // the JSON array of its arguments

  bool operator==(const RecordedEvent&) const = default;
};

// A stand-in for the page: an application context whose events are recorded and whose log
// lines are kept in memory.
class RecordingFrontend {
 public:
  RecordingFrontend();
  ~RecordingFrontend();

  shell::AppContext& context() { return context_; }
  core::Context* ctx() { return &context_; }

  std::vector<RecordedEvent> Events() const;
  std::vector<RecordedEvent> Events(std::string_view name) const;
  // Waits up to `seconds` until at least `count` events of that name arrived.
  bool WaitFor(std::string_view name, size_t count = 1, double seconds = 10) const;
  void Clear();

  // Log output goes to a file in a temporary folder; these read it back.
  std::string LogText() const;

 private:
  TempDir dir_;
  log::ShellLogger logger_;
  shell::AppContext context_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  int sink_id_ = 0;
};

}  // namespace zandrel::testing
