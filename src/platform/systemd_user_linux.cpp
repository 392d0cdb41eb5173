/*
 * Runs systemctl for the user manager and turns its outcome into an error text, and looks up
 * whether the user lingers.
 */
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/process.h"
#include "platform/systemd_user.h"

namespace zandrel::platform {

bool HasSystemdUserManager() { return true; }

Expected<void> RunSystemctl(const std::vector<std::string>& args) {
  std::string program = GetEnv("ZANDREL_SYSTEMCTL").value_or("systemctl");
  // A variable that is set but empty counts as unset.
  if (program.empty()) program = "systemctl";
  std::vector<std::string> argv{program, "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ended = RunAndWait(argv);
  if (!ended) return std::unexpected(ended.error());
  // Messages show systemctl even when another program was named: a failing daemon-reload reads
  // "systemctl --user daemon-reload failed (exit status 1)".
  std::string shown = "systemctl --user";
  for (const auto& arg : args) shown += " " + arg;
  if (ended->signal != 0) return Fail("%s ended by signal %d", shown, ended->signal);
  if (ended->exit_status != 0) {
    return Fail("%s failed (exit status %d)", shown, ended->exit_status);
  }
  return {};
}

bool UserLingers() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit, hence the fallback size. The name in `found` points
  // into this buffer, which must outlive its use.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  std::error_code ec;
  // The error code overload makes an unreadable folder count as false instead of throwing.
  return std::filesystem::exists(std::filesystem::path("/var/lib/systemd/linger") / found->pw_name,
                                 ec);
}

}  // namespace zandrel::platform
