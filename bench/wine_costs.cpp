// What Wine itself costs, for the Windows figures of scripts/bench: a few operations that
// zandrel.exe makes many of, each timed alone under Wine, beside the program's own figures.
//
//   wine_costs.exe URLS FOLDER
//
// Prints one "key=value" line: thread_us (starting and joining three threads), open_us
// (opening a file of FOLDER for its attributes and closing it), volume_us (asking an open
// file for its volume's serial number), scan_us (one look at FOLDER: opened, listed with
// every file's identity, closed), fetch_s and fetch_mbps (WinHTTP fetching every URL of the file
// URLS into memory, four at once, with synchronous reads of 256 KiB: no file, no MD5).
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double ThreadMicros() {
  constexpr int kRounds = 200;
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) threads.emplace_back([] {});
    for (auto& t : threads) t.join();
  }
  return Micros(Clock::now() - start) / kRounds;
}

double OpenMicros(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(folder + L"\\" + data.cFileName);
    }
  } while (::FindNextFileW(find, &data) && files.size() < 200);
  ::FindClose(find);
  if (files.empty()) return -1;
  auto start = Clock::now();
  for (const auto& path : files) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  return Micros(Clock::now() - start) / files.size();
}

// Asking an open file for its volume's serial number (GetFileInformationByHandle), which Wine
// answers from its mount manager in another process, and one look at a folder (opened,
// listed with every file's identity, closed), as the evaluation makes per livery.
std::pair<double, double> VolumeAndScanMicros(const std::wstring& folder) {
  constexpr int kRounds = 100;
  HANDLE h = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {-1, -1};
  BY_HANDLE_FILE_INFORMATION info{};
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) ::GetFileInformationByHandle(h, &info);
  double volume = Micros(Clock::now() - start) / kRounds;
  ::CloseHandle(h);
  std::vector<char> buffer(64 * 1024);
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    HANDLE d = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ::GetFileInformationByHandleEx(d, FileIdBothDirectoryRestartInfo, buffer.data(),
                                   static_cast<DWORD>(buffer.size()));
    ::CloseHandle(d);
  }
  return {volume, Micros(Clock::now() - start) / kRounds};
}

// Seconds to fetch every URL (all on one host, "http://HOST:PORT/PATH"), and the bytes.
std::pair<double, size_t> Fetch(const char* list) {
  std::vector<std::wstring> paths;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("http://")) continue;
    std::string rest = line.substr(7);
    size_t colon = rest.find(':'), slash = rest.find('/');
    if (colon == std::string::npos || slash == std::string::npos) continue;
    host.assign(rest.begin(), rest.begin() + colon);
    port = static_cast<INTERNET_PORT>(std::stoi(rest.substr(colon + 1, slash - colon - 1)));
    paths.emplace_back(rest.begin() + slash, rest.end());
  }
  HINTERNET session =
      ::WinHttpOpen(L"wine_costs", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET connection = ::WinHttpConnect(session, host.c_str(), port, 0);
  std::atomic<size_t> next{0}, total{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      std::vector<char> buffer(256 * 1024);
      for (size_t i = next++; i < paths.size(); i = next++) {
        HINTERNET request = ::WinHttpOpenRequest(connection, L"GET", paths[i].c_str(), nullptr,
                                                 nullptr, nullptr, 0);
        if (::WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
            ::WinHttpReceiveResponse(request, nullptr)) {
          DWORD got = 0;
          while (
              ::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got) &&
              got > 0) {
            total += got;
          }
        }
        ::WinHttpCloseHandle(request);
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::WinHttpCloseHandle(connection);
  ::WinHttpCloseHandle(session);
  return {seconds, total.load()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wine_costs.exe URLS FOLDER\n");
    return 2;
  }
  std::string folder = argv[2];
  double thread_us = ThreadMicros();
  double open_us = OpenMicros(std::wstring(folder.begin(), folder.end()));
  auto [volume_us, scan_us] = VolumeAndScanMicros(std::wstring(folder.begin(), folder.end()));
  auto [seconds, bytes] = Fetch(argv[1]);
  std::printf(
      "thread_us=%.0f open_us=%.0f volume_us=%.0f scan_us=%.0f fetch_s=%.3f fetch_mbps=%.0f\n",
      thread_us, open_us, volume_us, scan_us, seconds, seconds > 0 ? bytes / seconds / 1e6 : 0.0);
  return 0;
}
