#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/process.h"

extern char** environ;

namespace zandrel::platform {

namespace fs = std::filesystem;

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void UnsetEnv(const char* name) { ::unsetenv(name); }

Expected<std::string> ExecutablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("could not find the running executable: %s", ec.message());
  return path.string();
}

std::vector<std::string> ProcessArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    args.emplace_back(data, start, end - start);
    start = end + 1;
  }
  return args;
}

std::vector<std::string> ProcessEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Expected<Executable> GetExecutable() {
  auto path = ExecutablePath();
  if (!path) return std::unexpected(path.error());
  return GetExecutable(*path);
}

Expected<Executable> GetExecutable(const std::string& exec_path) {
  std::error_code ec;
  fs::path orig = fs::canonical(exec_path, ec);
  if (ec) return Fail("could not resolve %s: %s", exec_path, ec.message());
  Executable exe;
  exe.Exec = exec_path;
  exe.Orig = orig.string();
  exe.Dir = orig.parent_path().string();
  exe.Filename = orig.filename().string();
  exe.Args = ProcessArgs();
  exe.Env = ProcessEnv();
  return exe;
}

Expected<void> StartProcess(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Standard input, output and error are inherited: the child gets this process's
  // descriptors 0, 1 and 2 as they are.
  // Nothing else is inherited: a connection or listening socket that the new process kept
  // open would outlive this one (a page waiting on it would never see it close).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("could not start %s: %s", path, std::strerror(rc));
  return {};
}

Expected<ProgramEnd> RunAndWait(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("could not start a program: none named");
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("could not start %s: %s", args[0], ErrnoText(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait for %s: %s", args[0], ErrnoText(errno));
  }
  if (WIFSIGNALED(status)) return ProgramEnd{.signal = WTERMSIG(status)};
  return ProgramEnd{.exit_status = WEXITSTATUS(status)};
}

Error RestartSelf(const std::string& exec_path) {
  std::string path = exec_path;
  if (path.empty()) {
    auto current = ExecutablePath();
    if (!current) return current.error();
    path = *current;
  }
  std::vector<std::string> args = ProcessArgs();
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  // Output still buffered in this process would otherwise be lost.
  std::fflush(nullptr);
  // The new program replaces this one in the same process: same id, same terminal job (so
  // Ctrl-C still reaches it), same parent waiting for it. Nothing but the standard streams
  // is passed on: a connection or listening socket kept open would keep a page waiting on a
  // program that no longer answers it, and the port taken.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      int fd = std::atoi(entry.path().filename().c_str());
      if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::execve(path.c_str(), argv.data(), environ);
  return Fail("could not start %s: %s", path, ErrnoText(errno)).error();
}

void AwaitPredecessor() {}

}  // namespace zandrel::platform
