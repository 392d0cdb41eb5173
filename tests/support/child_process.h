#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zandrel::testing {

// The built executable run as a child: its own environment (the test's, without the
// program's own overrides, plus `env`; an empty value unsets), working directory, and standard
// output and error in files. SIGINT and SIGTERM reach it with their default meaning.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
               const std::filesystem::path& cwd, const std::filesystem::path& output_dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status; 128 + the signal's number when a signal ended it; -1 after `seconds`
  // (the child is then killed).
  int Wait(double seconds = 120);
  void Signal(int signal);
  bool started() const { return pid_ > 0; }

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits up to `seconds` until standard output or error holds `text`.
  bool WaitForOutput(const std::string& text, double seconds = 60) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// Every file under `root` (relative paths) with its size, for comparing trees.
std::map<std::string, uintmax_t> ListTree(const std::filesystem::path& root);

}  // namespace zandrel::testing
