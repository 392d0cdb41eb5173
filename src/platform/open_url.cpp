#include "platform/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zandrel::platform {

namespace {

constexpr size_t kMaxUrlLength = 8192;

// Printable, shortened form of outside text for error messages.
std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (text.size() > 200) out += "...";
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Expected<void> CheckBrowserUrl(std::string_view url) {
  if (url.empty()) return Fail("refused to open an empty address");
  if (url.size() > kMaxUrlLength)
    return Fail("refused to open an address of %d bytes", static_cast<int>(url.size()));
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) {
      return Fail("refused to open \"%s\": blanks and control characters are not allowed",
                  Shown(url));
    }
  }
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return Fail("refused to open \"%s\": only http and https addresses are opened", Shown(url));
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host.front() == ':') {
    return Fail("refused to open \"%s\": the address has no host", Shown(url));
  }
  return {};
}

Expected<void> OpenUrl(std::string_view url) {
  if (auto ok = CheckBrowserUrl(url); !ok) return ok;

  // The child gets our environment without the browser-mode token, no descriptors of ours
  // beyond standard error (a browser that inherits a listening socket keeps the port busy
  // after we exit), and /dev/null for input and output.
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZANDREL_SERVE_TOKEN=", 20) == 0) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A fresh process group, so a Ctrl-C meant for us does not reach the browser.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::string program = "xdg-open";
  std::string address(url);
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail("cannot start xdg-open: %s", std::strerror(rc));
  // xdg-open may run as long as the browser does; reap it in the background.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace zandrel::platform
