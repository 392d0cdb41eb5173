// A stand-in for msedge.exe in the tests of the window under Wine, which has no Edge. It does
// what the window needs from Edge: it writes its command line to the file named by
// FAKE_EDGE_LOG, loads the page address of --app=URL (which hands out the session: a cookie,
// and the page's proof in the address it sends the page on to), and opens the page's event
// stream with both, as the page would. It stays until the file named by FAKE_EDGE_STOP exists
// (or it is killed); a closed stream does not end it, as a browser keeps showing a page whose
// server went away.
//
// Lines of the log, each starting with the process id:
//   PID args COMMAND-LINE | PID load STATUS | PID events STATUS | PID events-ended
//   PID event NAME DATA (the stream's "window:" events, which a page acts on)
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string Narrow(const std::wstring& text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(size, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD size = ::GetEnvironmentVariableW(name, buffer, 4096);
  return size > 0 && size < 4096 ? std::wstring(buffer, size) : std::wstring();
}

void Log(const std::string& line) {
  std::wstring path = Env(L"FAKE_EDGE_LOG");
  if (path.empty()) return;
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = std::to_string(::GetCurrentProcessId()) + " " + line + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

// GET path on 127.0.0.1:port without following redirects or keeping cookies. Returns the
// status (0 when the request failed) and leaves the request open for reading.
DWORD Get(HINTERNET connection, const std::wstring& path, const std::wstring& headers,
          HINTERNET& request) {
  request = ::WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (request == nullptr) return 0;
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (!::WinHttpSendRequest(request,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request, nullptr)) {
    return 0;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

}  // namespace

int wmain() {
  Log("args " + Narrow(::GetCommandLineW()));

  std::wstring stop = Env(L"FAKE_EDGE_STOP");
  std::thread([stop] {
    for (;;) {
      if (!stop.empty() && ::GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) {
        ::ExitProcess(0);
      }
      ::Sleep(100);
    }
  }).detach();

  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring url;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg.rfind(L"--app=", 0) == 0) url = arg.substr(6);
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256];
  wchar_t path[4096];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 4096;
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.empty() || !::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    Log("load 0");
    for (;;) ::Sleep(1000);
  }
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  HINTERNET session = ::WinHttpOpen(L"fake-edge", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection =
      ::WinHttpConnect(session, std::wstring(host, parts.dwHostNameLength).c_str(), parts.nPort, 0);
  HINTERNET page = nullptr;
  DWORD status = Get(connection, target, L"", page);
  Log("load " + std::to_string(status));
  std::wstring cookie;
  wchar_t header[4096];
  DWORD size = sizeof header;
  if (::WinHttpQueryHeaders(page, WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX, header,
                            &size, WINHTTP_NO_HEADER_INDEX)) {
    cookie.assign(header, size / sizeof(wchar_t));
    cookie = cookie.substr(0, cookie.find(L';'));
  }
  std::wstring proof;
  size = sizeof header;
  if (::WinHttpQueryHeaders(page, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, header,
                            &size, WINHTTP_NO_HEADER_INDEX)) {
    std::wstring location(header, size / sizeof(wchar_t));
    auto at = location.find(L"session=");
    if (at != std::wstring::npos) {
      proof = location.substr(at + 8);
      proof = proof.substr(0, proof.find_first_of(L"&#"));
    }
  }
  if (page != nullptr) ::WinHttpCloseHandle(page);

  if (!cookie.empty()) {
    HINTERNET events = nullptr;
    status = Get(connection, L"/bridge/events",
                 L"Cookie: " + cookie + L"\r\nX-Zandrel-Session: " + proof, events);
    Log("events " + std::to_string(status));
    char buffer[4096];
    DWORD got = 0;
    std::string pending;  // text of the stream not yet split into lines
    std::string name;     // the event whose data line comes next
    // What has come so far is read at once (a read of a full buffer would wait for more).
    DWORD ready = 0;
    while (status == 200 && ::WinHttpQueryDataAvailable(events, &ready) && ready > 0 &&
           ::WinHttpReadData(events, buffer, std::min<DWORD>(ready, sizeof buffer), &got) &&
           got > 0) {
      pending.append(buffer, got);
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.starts_with("event: ")) {
          name = line.substr(7);
        } else if (line.starts_with("data: ") && name.starts_with("window:")) {
          Log("event " + name + " " + line.substr(6));
        }
      }
    }
    Log("events-ended");
  }
  for (;;) ::Sleep(1000);
}
