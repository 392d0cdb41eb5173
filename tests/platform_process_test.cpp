// Linux only: child processes through fork and waitpid, and POSIX signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(PlatformProcessTest, ExecutablePathIsTheRunningProgram) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_TRUE(fs::path(*path).is_absolute());
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
  auto args = ProcessArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(fs::equivalent(fs::path(args[0]), *path));
  ::setenv("ZANDREL_PROCESS_TEST", "a=b c", 1);
  auto env = ProcessEnv();
  EXPECT_NE(std::find(env.begin(), env.end(), "ZANDREL_PROCESS_TEST=a=b c"), env.end());
  ::unsetenv("ZANDREL_PROCESS_TEST");
}

TEST(PlatformProcessTest, GetExecutableResolvesLinks) {
  TempDir dir;
  WriteFile(dir / "app" / "zandrel", "binary");
  fs::create_directories(dir / "bin");
  fs::create_symlink("../app/zandrel", dir / "bin" / "zandrel");
  fs::create_directory_symlink(dir / "bin", dir / "linked-bin");

  std::string exec = (dir / "linked-bin" / "zandrel").string();
  auto exe = GetExecutable(exec);
  ASSERT_TRUE(exe.has_value()) << exe.error().message;
  auto real = fs::canonical(dir.path());
  EXPECT_EQ(exe->Exec, exec);
  EXPECT_EQ(exe->Orig, (real / "app" / "zandrel").string());
  EXPECT_EQ(exe->Dir, (real / "app").string());
  EXPECT_EQ(exe->Filename, "zandrel");
  EXPECT_EQ(exe->Args, ProcessArgs());
  EXPECT_FALSE(exe->Env.empty());

  auto missing = GetExecutable((dir / "bin" / "absent").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("absent"), std::string::npos);

  // A dangling link cannot be resolved either.
  fs::create_symlink("nowhere", dir / "bin" / "dangling");
  EXPECT_FALSE(GetExecutable((dir / "bin" / "dangling").string()).has_value());
}

// A stand-in for the new executable: records its arguments (one per line), one variable of
// its environment and what arrives on its standard input, and writes to standard output.
void WriteStandIn(const fs::path& path, const fs::path& record) {
  WriteFile(path,
            "#!/bin/sh\n"
            "out='" +
                record.string() +
                "'\n"
                ": > \"$out\"\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                "printf 'mark=%s\\n' \"$ZANDREL_RESTART_MARK\" >> \"$out\"\n"
                "read line; printf 'stdin=%s\\n' \"$line\" >> \"$out\"\n"
                "echo 'new process running'\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The new program runs in the old one's process: its end is the process's end (here status
// 7), so the terminal's job, its Ctrl-C and a parent waiting for it all carry over.
TEST(PlatformProcessTest, RestartSelfRunsTheExecutableInThisProcessWithTheSameArguments) {
  TempDir dir;
  auto stand_in = dir / "zandrel";
  auto record = dir / "record.txt";
  WriteStandIn(stand_in, record);
  // A descriptor of the old program (a connection, a listening socket) is not passed on.
  int kept = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(kept, 2);
  std::string fd = "/proc/self/fd/" + std::to_string(kept);
  WriteFile(stand_in, ReadFile(stand_in) + "[ -e " + fd + " ] && echo 'descriptor passed on' >> '" +
                          record.string() + "'\nexit 7\n");

  int out_pipe[2];
  int in_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  ASSERT_EQ(::pipe(in_pipe), 0);
  ASSERT_EQ(::write(in_pipe[1], "typed\n", 6), 6);
  ::close(in_pipe[1]);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The old process: its standard streams are the pipes; RestartSelf must not return.
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    ::setenv("ZANDREL_RESTART_MARK", "from the old process", 1);
    Error error = RestartSelf(stand_in.string());
    (void)error;
    _exit(3);
  }
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  // Reading to the end waits for the new process, which holds the pipe's other end.
  std::string output;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  ::close(out_pipe[0]);
  EXPECT_EQ(output, "new process running\n");

  // The forked old process had this process's arguments.
  std::string expected;
  auto args = ProcessArgs();
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  expected += "mark=from the old process\nstdin=typed\n";
  EXPECT_EQ(ReadFile(record), expected);
}

TEST(PlatformProcessTest, FailedRestartReturnsTheErrorAndKeepsRunning) {
  TempDir dir;
  Error missing = RestartSelf((dir / "absent").string());
  EXPECT_NE(missing.message.find("absent"), std::string::npos);

  WriteFile(dir / "not-executable", "#!/bin/sh\n");
  fs::permissions(dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  // No execute bit at all stops even the superuser.
  Error denied = RestartSelf((dir / "not-executable").string());
  EXPECT_NE(denied.message.find("not-executable"), std::string::npos);
}

TEST(PlatformProcessTest, StartProcessPassesArgumentsAndEnvironmentExactly) {
  TempDir dir;
  auto stand_in = dir / "tool";
  auto record = dir / "record.txt";
  WriteStandIn(stand_in, record);
  // The stand-in reads a line from standard input; give it an empty one via /dev/null.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    auto started = StartProcess(stand_in.string(), {"--flag", "two words", ""},
                                {"ZANDREL_RESTART_MARK=given", "PATH=/usr/bin:/bin"});
    if (!started) _exit(3);
    int status = 0;
    ::wait(&status);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(record), "--flag\ntwo words\n\nmark=given\nstdin=\n");
}

TEST(PlatformProcessTest, StartedProcessInheritsNoOtherDescriptors) {
  // A connection this process holds (here a pipe left open on purpose, without close-on-exec)
  // must close when this process ends, not live on in the program it started.
  TempDir dir;
  auto record = dir / "fds.txt";
  auto script = dir / "list-fds";
  WriteFile(script, "#!/bin/sh\nls /proc/$$/fd > '" + record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto started = StartProcess(script.string(), {}, {"PATH=/usr/bin:/bin"});
    if (!started) _exit(3);
    int status = 0;
    ::wait(&status);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The shell itself opens at most one descriptor of its own (the redirection).
  std::string listed = ReadFile(record);
  EXPECT_EQ(listed.find(std::to_string(fds[0]) + "\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(std::to_string(fds[1]) + "\n"), std::string::npos) << listed;
}

// How a program run to its end ended, and what it was handed: its arguments as they are,
// the standard streams, and no other descriptor of ours.
TEST(PlatformProcessTest, RunAndWaitTellsHowTheProgramEnded) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string pipe_fd = "/proc/self/fd/" + std::to_string(fds[1]);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int exit_status;
    int signal;
  };
  const Case cases[] = {
      {"success", {"sh", "-c", "exit 0"}, 0, 0},
      {"an exit status", {"sh", "-c", "exit 3"}, 3, 0},
      {"a signal", {"sh", "-c", "kill -TERM $$"}, 0, SIGTERM},
      {"arguments as they are",
       {"sh", "-c", "test \"$1\" = 'two words' && test -z \"$2\"", "sh", "two words", ""},
       0,
       0},
      {"no descriptor of ours", {"sh", "-c", "test ! -e " + pipe_fd}, 0, 0},
  };
  for (const auto& c : cases) {
    auto ended = RunAndWait(c.argv);
    ASSERT_TRUE(ended) << c.what << ": " << ended.error().message;
    EXPECT_EQ(ended->exit_status, c.exit_status) << c.what;
    EXPECT_EQ(ended->signal, c.signal) << c.what;
  }
  ::close(fds[0]);
  ::close(fds[1]);

  auto missing = RunAndWait({"zandrel-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "could not start zandrel-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace zandrel::platform
