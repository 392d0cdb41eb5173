/*
 * Gives tests temporary state that is undone at scope end, and a recorder for the events and log
 * of an application context. Each TempDir enters its path in a process-wide, mutex-guarded list
 * and leaves it on destruction, so ExitRemovingTempDirs can delete what is still held. The
 * environment and working directory guards save the old value first and put it back when
 * destroyed. RecordingFrontend builds on TempDir for its log file, and its sink wakes threads
 * blocked in WaitFor.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"
#ifdef _WIN32
#include "platform/windows_util.h"
#endif

namespace zandrel::testing {

namespace {

// Every temporary folder this process holds now, for a child that ends without destructors.
struct LiveTempDirs {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

// Allocated once and never deleted, so a TempDir destroyed during static destruction still finds a
// live mutex and list.
LiveTempDirs& Live() {
  static auto* live = new LiveTempDirs;
  return *live;
}

void RemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
  // Folders made read-only by a test must become writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the increment that enters this folder, so an unreadable one can be opened by
    // then. An error here doesn't end the walk, because the increment overwrites ec.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path, ec);
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("zandrel-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::error_code ec;
    // False without an error when the name already exists, so a collision just draws new numbers;
    // 100 failures in a row throw.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      std::lock_guard lock(Live().mutex);
      Live().paths.push_back(path_);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  {
    // The path leaves the list before its tree goes, and the lock is released before the slow
    // removal.
    std::lock_guard lock(Live().mutex);
    std::erase(Live().paths, path_);
  }
  RemoveTree(path_);
}

// std::_Exit runs no destructors, so the removal has to come first. The list is copied to keep the
// lock off the file work.
void ExitRemovingTempDirs(int code) {
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(Live().mutex);
    paths = Live().paths;
  }
  for (const auto& path : paths) RemoveTree(path);
  std::_Exit(code);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Must be read before the change below. With no old value the destructor unsets the variable
  // instead of leaving it empty.
  old_ = platform::GetEnv(name_.c_str());
  if (value) {
    platform::SetEnv(name_.c_str(), *value);
  } else {
    platform::UnsetEnv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    platform::SetEnv(name_.c_str(), *old_);
  } else {
    platform::UnsetEnv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing if the old folder is gone.
  std::filesystem::current_path(old_, ec);
}

std::string MissingFileText() {
#ifdef _WIN32
  return platform::win::ErrorText(2);  // ERROR_FILE_NOT_FOUND
#else
  return ErrnoText(ENOENT);
#endif
}

std::string MissingFolderText() {
#ifdef _WIN32
  return platform::win::ErrorText(3);  // ERROR_PATH_NOT_FOUND
#else
  return ErrnoText(ENOENT);
#endif
}

bool CanMakeSymlinks() {
  TempDir dir;
  std::error_code ec;
  // The target doesn't exist, which a symbolic link allows, so only the right to create links is
  // tested.
  std::filesystem::create_symlink(dir / "target", dir / "link", ec);
  return !ec;
}

// A file that can't be opened reads as an empty string; binary mode keeps "\r\n" intact on
// Windows.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent, and an empty path can't be created.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> EntryNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

RecordingFrontend::RecordingFrontend()
    : logger_((dir_.path() / "test.log").string(), core::LogLevel::kTrace), context_(logger_) {
  sink_id_ = context_.AddSink([this](std::string_view name, const Json& args) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(RecordedEvent{std::string(name), args});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
  });
}

// The sink captures this and must go before events_ and mutex_, which are destroyed ahead of
// context_.
RecordingFrontend::~RecordingFrontend() { context_.RemoveSink(sink_id_); }

std::vector<RecordedEvent> RecordingFrontend::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingFrontend::Events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> matching;
  for (const auto& e : events_) {
    if (e.name == name) matching.push_back(e);
  }
  return matching;
}

bool RecordingFrontend::WaitFor(std::string_view name, size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so events recorded earlier count too: with a, b, a
  // recorded, waiting for two a returns true at once. Clear restarts the count.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

void RecordingFrontend::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::string RecordingFrontend::LogText() const { return ReadFile(dir_.path() / "test.log"); }

}  // namespace zandrel::testing

namespace zandrel::testing {
namespace {

// Whatever a test puts in the desktop's trash goes to a trash of the test program's own,
// never to the user's: XDG_DATA_HOME points into a temporary folder for the whole run.
class OwnTrash : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_.emplace();
    data_.emplace("XDG_DATA_HOME", (dir_->path() / "data").string());
  }
  void TearDown() override {
    // Restores the variable first, so it never names a folder already removed.
    data_.reset();
    dir_.reset();
  }

 private:
  std::optional<TempDir> dir_;
  std::optional<ScopedEnv> data_;
};

// Registered during static initialisation, before main runs the tests; GoogleTest owns and deletes
// the object.
[[maybe_unused]] const ::testing::Environment* const kOwnTrash =
    ::testing::AddGlobalTestEnvironment(new OwnTrash);

}  // namespace
}  // namespace zandrel::testing
