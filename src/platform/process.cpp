#include "platform/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace zandrel::platform {

namespace fs = std::filesystem;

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

Error RestartSelf(const std::string& exec_path) {
  std::string path = exec_path;
  if (path.empty()) {
    auto current = ExecutablePath();
    if (!current) return current.error();
    path = *current;
  }
  std::vector<std::string> args = ProcessArgs();
  if (!args.empty()) args.erase(args.begin());
  // Output still buffered in this process would otherwise be lost or come after the new
  // process's own.
  std::fflush(nullptr);
  auto started = StartProcess(path, args, ProcessEnv());
  if (!started) return started.error();
  _exit(0);
}

}  // namespace zandrel::platform
