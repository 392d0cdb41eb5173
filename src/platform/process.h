#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace zandrel::platform {

// The running program, made fresh for every update.
struct Executable {
  std::string Exec;      // absolute path of the running executable as the system reports it
  std::string Orig;      // Exec with all symbolic links resolved
  std::string Dir;       // folder part of Orig
  std::string Filename;  // last element of Orig
  std::vector<std::string> Args;  // command-line arguments, the program name first
  std::vector<std::string> Env;   // "NAME=value" entries of the environment
};

// An environment variable of this process (UTF-8; the wide-character environment on
// Windows); nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);
// Sets an environment variable of this process, which children inherit.
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// The path of the running executable as the system reports it.
Expected<std::string> ExecutablePath();

// The process's arguments as it received them (program name first).
std::vector<std::string> ProcessArgs();

// A copy of the process's environment.
std::vector<std::string> ProcessEnv();

// Describes the running program.
Expected<Executable> GetExecutable();
// Describes the running program as found at `exec_path`, which stands for the path the
// system reports (the path the program was started from; see RestartSelf).
Expected<Executable> GetExecutable(const std::string& exec_path);

// Starts `path` with `args` after the program name (argv[0] is `path`), the environment `env`
// and this process's standard input, output and error; does not wait for it.
Expected<void> StartProcess(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env);

// How a program that RunAndWait ran ended.
struct ProgramEnd {
  int exit_status = 0;
  int signal = 0;  // the signal that ended it (POSIX); 0 when it exited
};

// Runs `argv` (the program first: looked up in the PATH on POSIX, a path on Windows) with this
// process's environment and standard streams, no other descriptor handed on, and waits until
// it ends. stdio's buffers are written out first, so that what it prints follows what we
// printed. Errors: "could not start <program>: <reason>", "wait for <program>: <reason>".
Expected<ProgramEnd> RunAndWait(const std::vector<std::string>& argv);

// Runs the executable at `exec_path` in place of this program, in the same process, with this
// process's arguments (without the program name), environment and standard streams; no other
// descriptor is passed on. Returns only when the start failed.
//
// On Linux the system's own path of the running executable follows the file: once an update
// has moved it to the backup folder, it names the backup. Callers therefore pass the path
// taken when the program started, which holds the new executable after an update.
Error RestartSelf(const std::string& exec_path);

// Where a restart starts a new process beside the ending one (Windows), the new program
// calls this first: it waits, a few seconds at most, until its predecessor has ended, so that
// the address and files it held are free. Elsewhere the restart keeps the process and this
// does nothing.
void AwaitPredecessor();

}  // namespace zandrel::platform
