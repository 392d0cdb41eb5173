// The livery service of the benchmarks: generates a library of liveries with texture-sized
// files on disk, a profile that follows it, and serves it on 127.0.0.1 until stopped.
//
//   zandrel_bench_server ROOT LIVERIES MB_PER_LIVERY [--kb-per-livery N] [--large-mb N]
//                        [--delay-ms N] [--rate-mbps N] [--latency-ms N]
//                        [--shared-rate-mbps X] [--kb-per-file MIN-MAX] [--in-step]
//
// Writes into ROOT: files/ (the served bytes), profile/settings.ini (run the program from
// profile/), profile/Documents/... (the game folder), urls.txt (every file's address, one a
// line), bytes.txt (the bytes of all files) and, once listening, base_url. With --large-mb the
// library is one livery holding one file of that size. With --kb-per-livery each livery holds
// N KiB instead of MB_PER_LIVERY MB (a library of thousands of liveries whose files are small);
// with --kb-per-file each file has a size of its own between MIN and MAX KiB. --delay-ms and
// --rate-mbps slow down each file's answer and each connection on its own; --latency-ms delays
// every answer (the API's too) and --shared-rate-mbps gives all connections together one rate
// in MiB/s, as the one line to a player's computer does.
// With --in-step the game's livery folder also holds every livery as a sync leaves it (its
// files and the marker), so that a library of thousands is in step without downloading it first.
#include <fmt/core.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/records.h"
#include "demo/livery_server.h"
#include "sync/sync_processors.h"

namespace {

namespace fs = std::filesystem;
using zandrel::Json;

// The server demands this key and settings.ini hands the same one to the program, so both must
// keep taking it from here.
constexpr const char* kApiKey = "bench-0123456789abcdef";

// The handler only sets this flag, which a signal handler may portably write as a sig_atomic_t;
// main polls it every 50 ms and does the stopping itself.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Writes `size` pseudo-random bytes (xorshift, seeded) and returns their MD5 in hex.
std::string WriteFile(const fs::path& path, uint64_t size, uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  // 65536 words of 8 bytes make a block of 512 KiB, so memory use does not grow with the file
  // size.
  std::vector<uint64_t> block(1 << 16);
  // The + 1 turns seed 0 into state 1; an xorshift started at 0 would give zeros forever.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  uint64_t left = size;
  while (left > 0) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    // The last block may be cut short: with 196608 bytes left, only those of the 524288 are used.
    // The file and the digest must take the same n bytes, or the MD5 would not match what is
    // served. A size of 0 skips the loop and gives an empty file with the MD5 of no data.
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    EVP_DigestUpdate(md, block.data(), n);
    left -= n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text has left its buffer
  // before the function returns; the rename of base_url relies on that.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr,
               "usage: {} ROOT LIVERIES MB_PER_LIVERY [--kb-per-livery N] [--large-mb N] "
               "[--delay-ms N] [--rate-mbps N] [--latency-ms N] [--shared-rate-mbps X] "
               "[--kb-per-file MIN-MAX] [--in-step]\n",
               argv[0]);
    return 2;
  }
  fs::path root = fs::absolute(argv[1]);
  int liveries = std::atoi(argv[2]);
  uint64_t mb_per_livery = std::strtoull(argv[3], nullptr, 10);
  uint64_t large_mb = 0;
  uint64_t kb_per_livery = 0;
  int delay_ms = 0;
  int rate_mbps = 0;
  int latency_ms = 0;
  double shared_rate_mbps = 0;
  uint64_t kb_file_min = 0;
  uint64_t kb_file_max = 0;
  bool in_step = false;
  for (int i = 4; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--in-step") {
      in_step = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--kb-per-livery") kb_per_livery = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--large-mb") large_mb = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--delay-ms") delay_ms = std::atoi(argv[i + 1]);
    if (flag == "--rate-mbps") rate_mbps = std::atoi(argv[i + 1]);
    if (flag == "--latency-ms") latency_ms = std::atoi(argv[i + 1]);
    if (flag == "--shared-rate-mbps") shared_rate_mbps = std::strtod(argv[i + 1], nullptr);
    if (flag == "--kb-per-file") {
      char* dash = nullptr;
      kb_file_min = std::strtoull(argv[i + 1], &dash, 10);
      kb_file_max = *dash == '-' ? std::strtoull(dash + 1, nullptr, 10) : kb_file_min;
      kb_file_max = std::max(kb_file_min, kb_file_max);
    }
    ++i;
  }

  zandrel::demo::LiveryServer server;
  if (auto started = server.Start(0); !started) {
    fmt::print(stderr, "bench server: {}\n", started.error().message);
    return 1;
  }
  std::string base = server.BaseUrl();
  server.SetLine(std::chrono::milliseconds(latency_ms), shared_rate_mbps * 1024 * 1024);

  // Texture-like shares of one livery: two PNG and two DDS files.
  struct Part {
    const char* name;
    uint64_t share;  // of 16
  };
  std::vector<Part> parts = {
      {"decals.png", 3}, {"sponsors.png", 3}, {"decals_1.dds", 5}, {"sponsors_1.dds", 5}};
  uint64_t bytes_per_livery = kb_per_livery > 0 ? kb_per_livery * 1024 : 0;
  if (large_mb > 0) {
    liveries = 1;
    parts = {{"decals_1.dds", 16}};
    mb_per_livery = large_mb;
    bytes_per_livery = 0;
  }
  if (bytes_per_livery == 0) bytes_per_livery = mb_per_livery * 1024 * 1024;

  fs::path profile = root / "profile";
  fs::path documents = profile / "Documents" / "Assetto Corsa Competizione";
  fs::path livery_folder = documents / "Customs" / "Liveries";

  Json list = Json::array();
  std::string urls;
  uint64_t total_bytes = 0;
  for (int i = 0; i < liveries; ++i) {
    int64_t id = 5001 + i;
    zandrel::api::Livery l;
    l.Id = id;
    l.Uuid = fmt::format("bench-livery-{}", id);
    l.FolderName = fmt::format("Bench_Team_{}", id);
    l.Title = fmt::format("Bench Team #{}", id);
    l.Url = fmt::format("{}/liveries/{}", base, id);
    l.Created = 1717200000;
    l.Changed = 1717200000;
    l.Car = "Porsche 911 GT3 R (992)";
    for (const auto& part : parts) {
      std::string path = fmt::format("/files/{}/{}", id, part.name);
      fs::path disk = root / "files" / std::to_string(id) / part.name;
      uint64_t size = bytes_per_livery * part.share / 16;
      if (kb_file_max > 0 && large_mb == 0) {
        uint64_t mix = (static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) ^
                       std::hash<std::string_view>{}(part.name);
        size = (kb_file_min + (mix >> 17) % (kb_file_max - kb_file_min + 1)) * 1024;
      }
      zandrel::api::File f;
      f.Id = part.name;
      f.Name = part.name;
      f.Filename = part.name;
      f.Checksums.Md5 = WriteFile(disk, size, static_cast<uint64_t>(id) * 31 + part.share);
      f.Url = base + path;
      f.LastChange = "1717200000";
      l.Files.push_back(f);
      urls += f.Url + "\n";
      total_bytes += size;
      zandrel::demo::Reply reply;
      reply.content_type = "application/octet-stream";
      reply.body_file = disk;
      if (delay_ms > 0) reply.header_delay = std::chrono::milliseconds(delay_ms);
      if (rate_mbps > 0) {
        // 64 KiB pieces at the given rate.
        reply.trickle_bytes = 64 * 1024;
        reply.trickle_interval =
            std::chrono::milliseconds(std::max(1, 64 * 1000 / (rate_mbps * 1024)));
      }
      server.SetReply(path, reply);
      if (in_step) {
        fs::path local = livery_folder / l.FolderName / part.name;
        fs::create_directories(local.parent_path());
        fs::copy_file(disk, local, fs::copy_options::overwrite_existing);
      }
    }
    if (in_step) {
      WriteText(livery_folder / l.FolderName / zandrel::sync::kMarkerFileName,
                zandrel::sync::MarkerContent(l));
    }
    list.push_back(l);
  }

  zandrel::api::Collection c;
  c.Id = 901;
  c.Uuid = "bench-collection-901";
  c.Title = "Bench collection";
  c.Url = base + "/collections/901";
  server.SetUser(Json{{"id", 4711}, {"name", "bench"}, {"display_name", "Bench"}});
  server.SetFollowedCollections(Json::array({c}));
  server.SetCollectionLiveries(901, list);
  server.SetCars(Json::array());
  server.RequireApiKey(std::string(kApiKey));

  WriteText(profile / "settings.ini",
            fmt::format("api-key = {}\ndds-only = false\nsync-on-start = false\n"
                        "pre-release = false\nlog-level = warning\nlog = {}\nlivery-folder = \n"
                        "acc-documents-folder = {}\n",
                        kApiKey, (profile / "debug.log").string(), documents.string()));
  WriteText(documents / "Config" / "menuSettings.json",
            Json{{"texCap", 1}, {"texDDS", 1}}.dump(1, '\t'));
  fs::create_directories(livery_folder);
  fs::create_directories(documents / "Customs" / "Cars");
  WriteText(root / "urls.txt", urls);
  WriteText(root / "bytes.txt", std::to_string(total_bytes) + "\n");
  WriteText(root / "base_url.tmp", base + "\n");
  fs::rename(root / "base_url.tmp", root / "base_url");

  ::signal(SIGTERM, OnSignal);
  ::signal(SIGINT, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  return 0;
}
