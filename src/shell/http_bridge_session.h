#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace zandrel::shell {

// Whether two secrets are equal, in time that does not tell how much of them matched. Empty
// secrets never match.
bool SameSecret(std::string_view a, std::string_view b);

// Who may use browser mode's bridge. Programs and tests open every /bridge/ request with
// "Authorization: Bearer TOKEN". A page gets its session from the first load of an address
// that carries the token (?token=, the address printed in a terminal) or a one-time code
// (?code=, the address handed to another program, whose command line other users of the
// computer can read). A session has two halves: an HttpOnly cookie, which the browser also
// sends to every other port of 127.0.0.1, and a proof made from it with the token, which the
// load hands to the page alone (sent on to PATH?session=PROOF; the page keeps it in its tab's
// sessionStorage, which belongs to this origin only, and sends it as "X-Zandrel-Session: PROOF"
// with every bridge request). A request needs both; neither alone opens anything, and no
// page of another origin can send the header. Requests must also name this server in Host
// (no DNS rebinding) and, when they carry an Origin, come from one of its origins.
class BridgeSession {
 public:
  BridgeSession(std::string token, std::chrono::milliseconds code_lifetime);

  // The bound port: cookie names, Host and Origin carry it. Set before the server runs.
  void set_port(int port) { port_ = port; }

  // A fresh one-time code for CodeUrl().
  std::string NewCode();

  // Host names this server on 127.0.0.1, localhost or [::1].
  bool HostAllowed(const httplib::Request& req) const;
  // No Origin, or one of this server's own.
  bool OriginAllowed(const httplib::Request& req) const;
  // The bearer token, or a session cookie together with its proof.
  bool Authorized(const httplib::Request& req) const;

  // A load of one of the page's files. Expires the token cookie of earlier versions, and
  // when the address carries ?code= or ?token=, answers it: on to the same page with a new
  // session, or 401 for a spent, expired or wrong secret. True when it answered.
  bool AdmitPageLoad(const httplib::Request& req, httplib::Response& res);

 private:
  struct OpenCode {
    std::string code;
    std::chrono::steady_clock::time_point expires;
  };

  bool SpendCode(std::string_view code);
  void Start(const httplib::Request& req, httplib::Response& res) const;
  void ExpireTokenCookie(const httplib::Request& req, httplib::Response& res) const;
  std::string CookieName() const;

  const std::string token_;
  const std::chrono::milliseconds code_lifetime_;
  int port_ = 0;
  std::mutex codes_mutex_;
  std::deque<OpenCode> codes_;
};

}  // namespace zandrel::shell
