// The units of `zandrel install-timer`: a oneshot service running `zandrel sync` and the timer
// that starts it, for the systemd user manager.
#include <fmt/core.h>

#include "platform/dirs.h"
#include "platform/paths.h"
#include "platform/session_files.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

// Characters that need no quoting in a unit file. "%", "$" and the space are left out, so a path
// holding one goes through Quoted.
bool PlainWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+,:@=").find(c) != std::string_view::npos;
}

// "%" doubled: the unit file's specifiers (%h, %n, ...) are expanded in every value.
std::string NoSpecifiers(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Double quotes with C escapes, as systemd reads a quoted word; `dollars` doubles "$" for the
// arguments of a command line, which expand variables.
std::string Quoted(std::string_view text, bool dollars) {
  // For example, the text a"b% becomes "a\"b%%" with its surrounding quotes.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      case '$': out += dollars ? "$$" : "$"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

fs::path SystemdUserUnitFolder() {
  fs::path config = ConfigHome();
  // An empty result tells the caller there is no folder; joining anyway would give a path relative
  // to the current directory.
  if (config.empty()) return {};
  return config / "systemd" / "user";
}

bool SystemdCanStart(std::string_view executable) {
  return !executable.empty() && !HasControlCharacter(executable) &&
         executable.find_first_of("\"'\\") == std::string_view::npos;
}

// Leaves a plain path bare and quotes others: /opt/my apps/zandrel is written in quotes so that
// systemd does not split it at the space. Callers check SystemdCanStart first, as SyncServiceUnit
// does.
std::string SystemdExecPath(std::string_view executable) {
  bool plain = !executable.empty();
  for (char c : executable) plain = plain && PlainWordCharacter(c);
  if (plain) return std::string(executable);
  return Quoted(executable, false);
}

// Checks every input before building text, so a failure never yields half a unit. Control
// characters are refused because a line break in a value could end its line and start another
// setting.
Expected<std::string> SyncServiceUnit(const SyncServiceOptions& options) {
  std::string executable = Utf8Path(options.executable);
  if (!SystemdCanStart(executable)) {
    return Fail("systemd cannot start a program whose path holds quotes, backslashes or control "
                "characters");
  }
  if (options.working_directory && HasControlCharacter(Utf8Path(*options.working_directory))) {
    return Fail("the working directory holds a control character");
  }
  for (const auto& [name, value] : options.environment) {
    if (HasControlCharacter(name) || HasControlCharacter(value)) {
      return Fail("%s holds a control character", name);
    }
  }
  std::string unit =
      "[Unit]\n"
      "Description=Zandrel: sync the liveries of the collections you follow\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n";
  unit += "ExecStart=" + SystemdExecPath(executable) + " sync\n";
  if (options.working_directory) {
    // This setting takes the rest of the line as its value, so spaces need no quotes and just "%"
    // is doubled.
    unit += "WorkingDirectory=" + NoSpecifiers(Utf8Path(*options.working_directory)) + "\n";
  }
  for (const auto& [name, value] : options.environment) {
    // The quotes enclose name and value together, so a value with spaces stays one assignment:
    // "A=b c". "$" stays single, as Environment= does not expand variables.
    unit += "Environment=" + Quoted(name + "=" + value, false) + "\n";
  }
  return unit;
}

// The first run comes five minutes after boot, and later ones are counted from the service's last
// start: 30 gives OnUnitActiveSec=30min.
std::string SyncTimerUnit(int interval_minutes) {
  return fmt::format(
      "[Unit]\n"
      "Description=Zandrel: sync the liveries every {0} minutes\n"
      "\n"
      "[Timer]\n"
      "OnBootSec=5min\n"
      "OnUnitActiveSec={0}min\n"
      "Persistent=true\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      interval_minutes);
}

}  // namespace zandrel::platform
