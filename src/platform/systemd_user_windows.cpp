// No systemd on Windows: the desktop program keeps the sync's schedule itself. These stand in
// for the Linux calls so that the timer commands build here and say so.
#include "platform/session_files.h"
#include "platform/systemd_user.h"

namespace zandrel::platform {

namespace {
constexpr const char* kNoSystemd = "there is no systemd user manager on Windows";
}  // namespace

bool HasSystemdUserManager() { return false; }

Expected<void> RunSystemctl(const std::vector<std::string>&) { return Fail(kNoSystemd); }

bool UserLingers() { return false; }

std::filesystem::path SystemdUserUnitFolder() { return {}; }

bool SystemdCanStart(std::string_view) { return false; }

Expected<std::string> SyncServiceUnit(const SyncServiceOptions&) { return Fail(kNoSystemd); }

std::string SyncTimerUnit(int) { return {}; }

}  // namespace zandrel::platform
