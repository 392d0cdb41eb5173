#include "shell/http_bridge_session.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/text.h"
#include "shell/http_bridge.h"

namespace zandrel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// A page's session has two halves: a cookie, which the browser also sends to every other
// port of 127.0.0.1 (so other local servers see it), and a proof that only the page holds
// and sends in this header. Neither opens anything alone.
constexpr std::string_view kCookiePrefix = "zandrel_session_";
constexpr std::string_view kProofHeader = "X-Zandrel-Session";
// The address a new session's page is sent on to carries the proof in this parameter.
constexpr std::string_view kProofParam = "session";
// Earlier versions kept the token itself in a cookie of this name; see ExpireTokenCookie.
constexpr std::string_view kOldCookiePrefix = "zandrel_token_";
// One-time codes waiting for their page load; the oldest goes when more are asked for.
constexpr size_t kMaxOpenCodes = 32;

// The page's half of a session: a keyed hash of the cookie's half under the token. Nobody
// without the token can make it from a cookie, and a backend restarted with the same token
// still knows the page. nullopt when the hash failed.
std::optional<std::string> SessionProof(std::string_view token, std::string_view cookie) {
  platform::Blake2b512 hash;
  constexpr std::string_view kLabel = "zandrel page session\n";
  hash.Update(kLabel.data(), kLabel.size());
  hash.Update(token.data(), token.size());  // a token has no line breaks
  hash.Update("\n", 1);
  hash.Update(cookie.data(), cookie.size());
  auto digest = hash.Final();
  if (!digest) return std::nullopt;
  return platform::HexOf(std::span<const uint8_t>(digest->data(), 32));
}

// The values of every cookie named `name` that the request carries.
std::vector<std::string> CookieValues(const httplib::Request& req, std::string_view name) {
  std::vector<std::string> values;
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string header = req.get_header_value("Cookie", i);
    std::string_view cookies = header;
    while (!cookies.empty()) {
      auto semi = cookies.find(';');
      std::string_view cookie = platform::Trim(cookies.substr(0, semi), platform::kHttpSpace);
      if (cookie.size() > name.size() && cookie.substr(0, name.size()) == name &&
          cookie[name.size()] == '=') {
        values.emplace_back(cookie.substr(name.size() + 1));
      }
      if (semi == std::string_view::npos) break;
      cookies.remove_prefix(semi + 1);
    }
  }
  return values;
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() &&
         platform::ConstantTimeEqual(a.data(), b.data(), a.size());
}

BridgeSession::BridgeSession(std::string token, std::chrono::milliseconds code_lifetime)
    : token_(std::move(token)), code_lifetime_(code_lifetime) {}

std::string BridgeSession::NewCode() {
  std::string code = NewToken();
  std::lock_guard lock(codes_mutex_);
  if (codes_.size() >= kMaxOpenCodes) codes_.pop_front();
  codes_.push_back({code, Clock::now() + code_lifetime_});
  return code;
}

// Spends `code` when it is one of ours and still good. Every waiting code is compared in
// full, so the time taken tells nothing about which one came close.
bool BridgeSession::SpendCode(std::string_view code) {
  std::lock_guard lock(codes_mutex_);
  auto now = Clock::now();
  std::erase_if(codes_, [&](const OpenCode& c) { return c.expires <= now; });
  auto match = codes_.end();
  for (auto it = codes_.begin(); it != codes_.end(); ++it) {
    if (SameSecret(code, it->code)) match = it;
  }
  if (match == codes_.end()) return false;
  codes_.erase(match);
  return true;
}

bool BridgeSession::HostAllowed(const httplib::Request& req) const {
  if (!req.has_header("Host")) return false;
  std::string host = req.get_header_value("Host");
  std::string suffix = ":" + std::to_string(port_);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == std::string(name) + suffix) return true;
    if (port_ == 80 && host == name) return true;
  }
  return false;
}

bool BridgeSession::OriginAllowed(const httplib::Request& req) const {
  if (!req.has_header("Origin")) return true;
  std::string origin = req.get_header_value("Origin");
  std::string suffix = ":" + std::to_string(port_);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (origin == "http://" + std::string(name) + suffix) return true;
  }
  return false;
}

std::string BridgeSession::CookieName() const {
  return std::string(kCookiePrefix) + std::to_string(port_);
}

bool BridgeSession::Authorized(const httplib::Request& req) const {
  std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0 &&
      SameSecret(platform::Trim(auth.substr(7), platform::kHttpSpace), token_)) {
    return true;
  }
  // The page: its session cookie together with the proof made from that very cookie.
  std::string proof = req.get_header_value(std::string(kProofHeader));
  if (proof.empty()) return false;
  for (const std::string& cookie : CookieValues(req, CookieName())) {
    auto expected = SessionProof(token_, cookie);
    if (expected && SameSecret(proof, *expected)) return true;
  }
  return false;
}

// A new session for the page that was loaded with the token or a one-time code: its cookie
// half, and on to the same page without the secret, with the proof for the page to keep.
// A reload of that address does not spend anything a second time.
void BridgeSession::Start(const httplib::Request& req, httplib::Response& res) const {
  std::string cookie = NewToken();
  auto proof = SessionProof(token_, cookie);
  if (!proof) {
    res.status = 500;
    res.set_content("cannot start a session\n", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Set-Cookie", CookieName() + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
  res.set_redirect(req.path + "?" + std::string(kProofParam) + "=" + *proof, 303);
}

// The token cookie of an earlier version goes on reaching every port of 127.0.0.1 until the
// browser closes, and a restart after an update keeps the token: the next load expires it.
void BridgeSession::ExpireTokenCookie(const httplib::Request& req, httplib::Response& res) const {
  std::string name = std::string(kOldCookiePrefix) + std::to_string(port_);
  if (CookieValues(req, name).empty()) return;
  res.set_header("Set-Cookie", name + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

bool BridgeSession::AdmitPageLoad(const httplib::Request& req, httplib::Response& res) {
  ExpireTokenCookie(req, res);
  if (req.has_param("code")) {
    if (!SpendCode(req.get_param_value("code"))) {
      res.status = 401;
      res.set_content(
          "This address has already been used or has expired. Start Zandrel again to open "
          "its window.\n",
          "text/plain; charset=utf-8");
      return true;
    }
    Start(req, res);
    return true;
  }
  if (req.has_param("token")) {
    if (!SameSecret(req.get_param_value("token"), token_)) {
      res.status = 401;
      res.set_content(
          "This address carries a wrong or outdated token. Open the address that "
          "\"zandrel serve\" printed.\n",
          "text/plain; charset=utf-8");
      return true;
    }
    Start(req, res);
    return true;
  }
  return false;
}

std::string NewToken() {
  unsigned char bytes[32];
  if (!platform::RandomBytes(bytes)) {
    // The library's generator failing is fatal for a secret; fall back to the kernel's.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool IsUsableToken(std::string_view token) {
  if (token.size() < 32 || token.size() > 128) return false;
  for (unsigned char c : token) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace zandrel::shell
