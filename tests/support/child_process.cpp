/*
 * Starts one program with posix_spawn and follows it by polling. The constructor builds the
 * environment and launches the child with its output going to two files. Wait reaps the child and
 * stores the result in status_, which Signal and the destructor check so that a pid already reaped
 * is not signalled again. Stdout, Stderr and WaitForOutput read the files afresh at each call, so
 * they also work while the child runs.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fixtures.h"

extern char** environ;

namespace zandrel::testing {

namespace fs = std::filesystem;

ChildProcess::ChildProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                           const fs::path& cwd, const fs::path& output_dir) {
  // Shared by all instances in the test process, so children given the same output_dir still write
  // to separate files: stdout-1.txt, then stdout-2.txt.
  static std::atomic<int> count{0};
  int n = ++count;
  out_ = output_dir / ("stdout-" + std::to_string(n) + ".txt");
  err_ = output_dir / ("stderr-" + std::to_string(n) + ".txt");

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name.starts_with("ZANDREL_") || name.starts_with("XDG_")) continue;
    merged[name] = entry.substr(eq + 1);
  }
  // Applied after the filter above, so a test can still hand the child a ZANDREL_ or XDG_ variable
  // of its own.
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // The pointers lead into env_strings, so they are taken only once that vector is complete;
  // growing it later would move the strings. Both pointer arrays must end with a null.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string dir = cwd.string();
  // File actions run in the order they were added, so a relative output_dir is resolved before the
  // child changes its directory.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  // A signal ignored by the parent would stay ignored across exec, and the child could then not be
  // stopped with it.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // After a failed start pid_ is -1: started() is false, Wait returns -1 at once and Signal does
  // nothing.
  if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::Wait(double seconds) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return *status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Kept like a real status, so a later Wait returns -1 without waiting again.
      status_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string ChildProcess::Stdout() const { return fs::exists(out_) ? ReadFile(out_) : ""; }
std::string ChildProcess::Stderr() const { return fs::exists(err_) ? ReadFile(err_) : ""; }

bool ChildProcess::WaitForOutput(const std::string& text, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stdout().find(text) != std::string::npos || Stderr().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::map<std::string, uintmax_t> ListTree(const fs::path& root) {
  std::map<std::string, uintmax_t> files;
  std::error_code ec;
  if (!fs::exists(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string rel = fs::relative(it->path(), root).string();
    // Folders are listed too, with size 0, so an empty folder also shows up when trees are
    // compared.
    files[rel] = it->is_regular_file() ? it->file_size() : 0;
  }
  return files;
}

}  // namespace zandrel::testing
