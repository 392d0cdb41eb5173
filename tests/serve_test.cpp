// Linux only: drives the Linux executable as a child process with poll and signals.
// Browser mode from the outside: the real executable, started as `zandrel serve` with a
// temporary home, driven over HTTP on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "core/json_util.h"
#include "support/build_paths.h"
#include "support/fixtures.h"

extern char** environ;

namespace zandrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A temporary home with the per-user folders inside, and a stand-in xdg-open on PATH that
// records every address it is asked to open.
class Home {
 public:
  Home() {
    for (const char* sub : {"home", "config", "data", "documents", "bin", "work"}) {
      fs::create_directories(dir_ / sub);
    }
    testing::WriteFile(dir_ / "bin" / "xdg-open",
                       "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened().string() + "\"\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  fs::path opened() const { return dir_ / "opened.txt"; }
  std::string Opened() const { return fs::exists(opened()) ? testing::ReadFile(opened()) : ""; }
  fs::path path() const { return dir_.path(); }

  std::map<std::string, std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_DOCUMENTS_DIR", (dir_ / "documents").string()},
            {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }

 private:
  testing::TempDir dir_;
};

class ServeProcess {
 public:
  // `program`: the executable to run, the built one unless given.
  ServeProcess(const Home& home, std::vector<std::string> args,
               std::map<std::string, std::string> extra_env = {},
               const std::string& program = zandrel::testing::ZandrelBinary())
      : stderr_path_(home.path() / ("stderr-" + std::to_string(++count_) + ".txt")) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("ZANDREL_SERVE_TOKEN");
    for (const auto& [k, v] : home.Env()) env[k] = v;
    for (const auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string work = (home.path() / "work").string();
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    // Ctrl-C and SIGTERM as a terminal would deliver them, whatever this process inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    if (rc != 0) pid_ = -1;
  }

  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  // The next line of standard output; nullopt at its end or after a long wait.
  std::optional<std::string> ReadLine() {
    for (;;) {
      auto nl = out_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_.substr(0, nl);
        out_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      out_.append(buf, static_cast<size_t>(n));
    }
  }

  // Everything left on standard output until the process closes it.
  std::string RestOfOutput() {
    std::string rest = out_;
    out_.clear();
    char buf[4096];
    for (;;) {
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      rest.append(buf, static_cast<size_t>(n));
    }
    return rest;
  }

  void Signal(int sig) { ::kill(pid_, sig); }

  // The exit status, or -1 when it did not end normally within a minute.
  int Wait() {
    for (int i = 0; i < 6000; ++i) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string Stderr() const { return testing::ReadFile(stderr_path_); }

 private:
  static inline int count_ = 0;
  fs::path stderr_path_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

struct Served {
  int port = 0;
  std::string token;
  std::string url;
};

std::optional<Served> ParseServingLine(const std::string& line) {
  static const std::regex pattern(
      R"(^Serving on (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))$)");
  std::smatch m;
  if (!std::regex_match(line, m, pattern)) return std::nullopt;
  return Served{std::stoi(m[2]), m[3], m[1]};
}

httplib::Client Client(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  return client;
}

std::optional<Served> Start(ServeProcess& process) {
  auto line = process.ReadLine();
  if (!line) {
    ADD_FAILURE() << "no line on standard output; stderr: " << process.Stderr();
    return std::nullopt;
  }
  auto served = ParseServingLine(*line);
  if (!served) ADD_FAILURE() << "unexpected first line: " << *line;
  return served;
}

// The page's session from a load of `target` (an address with the token or a code): the
// cookie and the proof, as the page sends them.
httplib::Headers PageSession(int port, const std::string& target) {
  auto load = Client(port).Get(target.c_str());
  if (!load || load->status != 303) {
    ADD_FAILURE() << "no session from " << target;
    return {};
  }
  std::string set_cookie = load->get_header_value("Set-Cookie");
  std::string location = load->get_header_value("Location");
  return {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))},
          {"X-Zandrel-Session", location.substr(location.find("session=") + 8)}};
}

TEST(Serve, BridgeOverHttp) {
  Home home;
  ServeProcess serve(home, {"serve", "--no-browser", "--listen", "127.0.0.1:0"});
  auto served = Start(serve);
  ASSERT_TRUE(served);
  std::string host = "127.0.0.1:" + std::to_string(served->port);

  // The first load with the token hands out the session and sends the page on without the
  // token; the page then calls with both halves.
  auto page = Client(served->port).Get(("/?token=" + served->token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  std::string set_cookie = page->get_header_value("Set-Cookie");
  std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(set_cookie.find(served->token), std::string::npos);
  std::string location = page->get_header_value("Location");
  ASSERT_EQ(location.rfind("/?session=", 0), 0u) << location;
  std::string proof = location.substr(10);
  auto landed = Client(served->port).Get(location.c_str());
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->status, 200);
  EXPECT_EQ(landed->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const httplib::Headers session = {{"Cookie", cookie}, {"X-Zandrel-Session", proof}};
  auto with = [&](httplib::Headers headers) {
    headers.insert(session.begin(), session.end());
    return headers;
  };

  // The event stream is open before anything else happens.
  std::string events;
  std::mutex events_mutex;
  std::thread stream([&] {
    Client(served->port).Get("/bridge/events", session, [&](const char* d, size_t n) {
      std::lock_guard lock(events_mutex);
      events.append(d, n);
      return true;
    });
  });

  const std::string load = R"({"object":"settings","method":"LoadSettings","args":[]})";
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"session", session, 200},
      {"cookie alone", {{"Cookie", cookie}}, 401},
      {"bearer", {{"Authorization", "Bearer " + served->token}}, 200},
      {"no token", {}, 401},
      {"foreign host", with({{"Host", "attacker.example:" + std::to_string(served->port)}}), 403},
      {"foreign origin", with({{"Origin", "https://attacker.example"}}), 403},
      {"our origin", with({{"Origin", "http://" + host}}), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Client(served->port).Post("/bridge/call", c.headers, load, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      Json body = Json::parse(res->body);
      EXPECT_TRUE(body["result"].is_object()) << res->body;
      EXPECT_TRUE(body["result"].contains("ApiKey")) << res->body;
    }
  }
  auto unknown = Client(served->port)
                     .Post("/bridge/call", session, R"({"object":"settings","method":"Nope"})",
                           "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);

  const httplib::Headers& auth = session;
  auto emitted =
      Client(served->port)
          .Post("/bridge/emit", auth, R"({"name":"app:ready","data":[]})", "application/json");
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->status, 200);
  auto logged =
      Client(served->port)
          .Post("/bridge/log", auth, R"({"message":"hello from the page"})", "application/json");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->status, 200);
  auto refused =
      Client(served->port)
          .Post("/bridge/open-url", auth, R"({"url":"file:///etc/passwd"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto opened = Client(served->port)
                    .Post("/bridge/open-url", auth, R"({"url":"https://zandrel.app/collections"})",
                          "application/json");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 200);

  // Ctrl-C ends it cleanly: status 0, the event stream closed, nothing more on stdout.
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(), 0) << serve.Stderr();
  stream.join();
  EXPECT_EQ(serve.RestOfOutput(), "") << "exactly one line on standard output";
  {
    std::lock_guard lock(events_mutex);
    EXPECT_EQ(events.rfind(": connected\n\n", 0), 0u) << events;
  }
  std::string err = serve.Stderr();
  EXPECT_NE(err.find("hello from the page\n"), std::string::npos) << err;
  EXPECT_NE(err.find("refused to open \"file:///etc/passwd\""), std::string::npos) << err;
  for (int i = 0; i < 500 && home.Opened().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(home.Opened(), "https://zandrel.app/collections\n")
      << "--no-browser opens nothing by itself; the page's link opens";
  EXPECT_FALSE(fs::exists(home.path() / "work" / "settings.ini")) << "nothing is saved at exit";
}

TEST(Serve, OpensTheBrowserAndStopsOnSigterm) {
  Home home;
  ServeProcess serve(home, {"serve"});
  auto served = Start(serve);
  ASSERT_TRUE(served);
  for (int i = 0; i < 1000 && home.Opened().empty(); ++i) std::this_thread::sleep_for(10ms);
  // The browser's command line, which other users can read, carries a one-time code, never
  // the token; the code's first load gets the cookie and any later one is refused.
  std::string opened = home.Opened();
  std::string prefix = "http://127.0.0.1:" + std::to_string(served->port) + "/?code=";
  ASSERT_EQ(opened.rfind(prefix, 0), 0u) << opened;
  EXPECT_EQ(opened.find(served->token), std::string::npos) << opened;
  std::string path = opened.substr(opened.find("/?"));
  path.pop_back();  // the line end
  auto first = Client(served->port).Get(path.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Set-Cookie")
                .rfind("zandrel_session_" + std::to_string(served->port) + "=", 0),
            0u);
  EXPECT_EQ(first->get_header_value("Set-Cookie").find(served->token), std::string::npos);
  auto again = Client(served->port).Get(path.c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0) << serve.Stderr();
}

TEST(Serve, RefusesAddressesOffThisComputer) {
  Home home;
  for (std::string address :
       {"0.0.0.0:8080", "192.168.1.10:8080", "[::1]:8080", "example.com:80", "127.0.0.1:99999"}) {
    SCOPED_TRACE(address);
    ServeProcess serve(home, {"serve", "--no-browser", "--listen", address});
    EXPECT_EQ(serve.Wait(), 2);
    EXPECT_EQ(serve.RestOfOutput(), "");
    std::string err = serve.Stderr();
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_EQ(home.Opened(), "");
}

// A restart (the self-update's) starts the program anew with the same arguments and
// environment; with a fixed address the open page must keep working with its session.
TEST(Serve, RestartOnTheSameAddressKeepsTheToken) {
  Home home;
  Served first;
  httplib::Headers session;
  {
    ServeProcess serve(home, {"serve", "--no-browser"});
    auto served = Start(serve);
    ASSERT_TRUE(served);
    first = *served;
    session = PageSession(first.port, "/?token=" + first.token);
    serve.Signal(SIGTERM);
    ASSERT_EQ(serve.Wait(), 0);
  }
  std::string address = "127.0.0.1:" + std::to_string(first.port);
  ServeProcess again(home, {"serve", "--no-browser", "--listen", address},
                     {{"ZANDREL_SERVE_TOKEN", first.token}});
  auto served = Start(again);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->port, first.port);
  EXPECT_EQ(served->token, first.token);
  auto res = Client(first.port)
                 .Post("/bridge/call", session, R"({"object":"settings","method":"LoadSettings"})",
                       "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A second program cannot take the same address.
  ServeProcess third(home, {"serve", "--no-browser", "--listen", address});
  EXPECT_EQ(third.Wait(), 1);
  // The settings store's start-up lines come first; the failure is one line of its own.
  EXPECT_NE(("\n" + third.Stderr()).find("\nError: cannot listen on " + address), std::string::npos)
      << third.Stderr();

  // An unusable token from the environment is replaced by a fresh one.
  ServeProcess other(home, {"serve", "--no-browser"}, {{"ZANDREL_SERVE_TOKEN", "x"}});
  auto fresh = Start(other);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->token, "x");
}

// The desktop start (plain `zandrel`) of a copy of the program whose desktop modules are missing
// or do not load: the same app opens in the browser, with a one-time code; the reason is said
// once, and the program ends once the page's last tab has been closed for a while.
TEST(DesktopInBrowser, OpensTheAppWhenTheWindowCannotLoad) {
  struct Case {
    const char* name;
    // Written as the desktop's modules beside the copy; none when empty.
    const char* module;
    std::string reason;
    // With a log file of its own, the reason goes there too; else only to the terminal.
    bool log_file;
  };
  const Case cases[] = {
      {"no module", "", "the desktop window is not installed (zandrel-window.so not found", true},
      {"not a module", "not a library", "cannot load the desktop window; ", false},
  };
  // A build without the window (the sanitizer builds) names that as the reason instead.
  const bool window_build =
      fs::exists(fs::path(zandrel::testing::ZandrelBinary()).parent_path() / "zandrel-window.so");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = window_build ? c.reason : "this build has no desktop window";
    Home home;
    fs::path bin = home.path() / "program";
    fs::create_directories(bin);
    fs::copy_file(zandrel::testing::ZandrelBinary(), bin / "zandrel");
    if (*c.module != '\0') {
      testing::WriteFile(bin / "zandrel-window.so", c.module);
      testing::WriteFile(bin / "zandrel-tray.so", c.module);
    }
    fs::path log = home.path() / "zandrel.log";
    if (c.log_file)
      testing::WriteFile(home.path() / "work" / "settings.ini", "log = " + log.string() + "\n");
    std::string token(64, 'a');
    ServeProcess app(home, {}, {{"DISPLAY", ":99"}, {"ZANDREL_SERVE_TOKEN", token}},
                     (bin / "zandrel").string());

    auto said = app.ReadLine();
    ASSERT_TRUE(said) << app.Stderr();
    EXPECT_EQ(said->rfind("The desktop window cannot start (" + reason, 0), 0u) << *said;
    auto next = app.ReadLine();
    ASSERT_TRUE(next) << app.Stderr();
    static const std::regex served(
        R"(^zandrel opens in your web browser instead and ends when its last tab has been closed; it is served on http://127\.0\.0\.1:(\d+)/\?token=a{64}$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*next, m, served)) << *next;
    int port = std::stoi(m[1]);

    // The browser gets a one-time code, never the token.
    for (int i = 0; i < 1000 && home.Opened().empty(); ++i) std::this_thread::sleep_for(10ms);
    std::string opened = home.Opened();
    EXPECT_EQ(opened.rfind("http://127.0.0.1:" + std::to_string(port) + "/?code=", 0), 0u)
        << opened;
    EXPECT_EQ(opened.find(token), std::string::npos) << opened;

    // The page's tab: its event stream opens, then the tab is closed.
    std::string events;
    auto stream = Client(port).Get("/bridge/events", {{"Authorization", "Bearer " + token}},
                                   [&](const char* data, size_t size) {
                                     events.append(data, size);
                                     return events.find(": connected") == std::string::npos;
                                   });
    EXPECT_NE(events.find(": connected"), std::string::npos) << events;
    EXPECT_EQ(app.Wait(), 0) << "the program ends once the page has gone; stderr: " << app.Stderr();

    std::string err = app.Stderr();
    if (c.log_file) {
      std::string logged = testing::ReadFile(log);
      EXPECT_NE(logged.find("the desktop window cannot start (" + reason), std::string::npos)
          << logged;
    }
    EXPECT_EQ(err.find("cannot start ("), std::string::npos) << "said once: " << err;
  }
}

// The program's help names every option that a command's own help names.
TEST(Help, ListsEveryCommandsOptions) {
  Home home;
  ServeProcess top(home, {"--help"});
  std::string help = top.RestOfOutput();
  ASSERT_EQ(top.Wait(), 0);
  static const std::regex option(R"(--[a-z][a-z-]*)");
  for (const char* command : {"serve", "sync", "demo"}) {
    SCOPED_TRACE(command);
    ServeProcess own(home, {command, "--help"});
    std::string text = own.RestOfOutput();
    ASSERT_EQ(own.Wait(), 0) << own.Stderr();
    EXPECT_NE(help.find(std::string("zandrel ") + command), std::string::npos);
    int named = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
      ++named;
      EXPECT_NE(help.find(it->str()), std::string::npos) << it->str() << " missing from --help";
    }
    EXPECT_GT(named, 0) << text;
  }
}

}  // namespace
}  // namespace zandrel
