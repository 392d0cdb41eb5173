#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_info.h"
#include "core/error.h"
#include "core/json_util.h"
#include "demo/livery_server.h"

namespace zandrel::demo {

// The API key of the demo service; the demo's own settings carry it.
inline constexpr std::string_view kDemoApiKey = "demo-0123456789abcdef";

// Liveries with a deliberate case, for the demo's summary and its tests.
inline constexpr int64_t kNoDdsLiveryId = 2004;     // lists PNG textures only
inline constexpr int64_t kWithdrawnLiveryId = 2007;  // the service withdrew its sponsors.json
inline constexpr int64_t kSharedLiveryId = 2002;     // in two followed collections
inline constexpr std::string_view kWithdrawnFileName = "sponsors.json";

// One file that the demo service serves.
struct ServedFile {
  std::string bytes;
  std::string content_type;
};

// Everything the demo service serves, generated (always the same bytes, so a second sync of
// the same sandbox finds every livery unchanged). URLs are absolute, under the service's base.
struct SampleLibrary {
  std::string base_url;
  Json user;
  Json collections;
  std::map<int64_t, Json> liveries;  // by collection id
  Json cars;
  Json release;  // the release manifest at /current.json
  std::map<std::string, ServedFile> files;  // by path

  // A livery's record as the service lists it (the first collection that lists it).
  Json Livery(int64_t livery_id) const;
  // Every distinct livery id, ascending.
  std::vector<int64_t> LiveryIds() const;
};

SampleLibrary MakeSampleLibrary(std::string_view base_url, const core::BuildInfo& running);

// Makes `server` answer as the demo service: the API paths (with the demo's API key
// required), the files, the pages behind the records' links and the release manifest.
void ServeSampleLibrary(LiveryServer& server, const SampleLibrary& library);

// The demo's profile inside `sandbox`: settings.ini (API key, DDS-only, the documents folder
// below, a log file) and an ACC documents folder with Config/menuSettings.json, car files in
// the garage and the withdrawn file in its livery's folder. Rewritten at every start, so the
// demo always starts from the same profile; liveries synced earlier stay.
struct Sandbox {
  std::filesystem::path root;
  std::filesystem::path settings_file;
  std::filesystem::path documents_folder;  // ".../Assetto Corsa Competizione"
  std::filesystem::path livery_folder;     // documents + "/Customs/Liveries"
  std::filesystem::path cars_folder;       // documents + "/Customs/Cars"
  std::filesystem::path log_file;
};

// The sandbox's paths under `root`, as they are; nothing is written.
Sandbox SandboxAt(const std::filesystem::path& root);
// Writes the sandbox anew under `root`: settings, game config, garage and the deliberate cases.
Expected<Sandbox> PrepareSandbox(const std::filesystem::path& root);

// Small generated images and textures (exposed for the tests).
std::string MakePng(int width, int height, uint32_t seed);
std::string MakeDds(int width, int height, uint32_t seed);
// UTF-16 little-endian with a byte-order mark, as the game writes its car files.
std::string Utf16LeWithBom(std::string_view ascii);

}  // namespace zandrel::demo
