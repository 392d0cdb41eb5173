#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acc/folders.h"
#include "api/car_file_content.h"
#include "api/records.h"
#include "core/error.h"
#include "core/logging.h"
#include "files/files.h"
#include "sync/file_care.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// One car file of the game joined with its sync record, its livery item and the service's car.
struct GarageItem {
  std::string Name;  // file name in the cars folder
  api::CarFileContent Content;
  FileSyncItem File;
  LiverySyncItem Livery;
  api::Car Car;

  bool operator==(const GarageItem&) const = default;
};

void to_json(Json& j, const GarageItem& v);
void from_json(const Json& j, GarageItem& v);

// The car file at `path` (named `name` in errors): what was decoded of it, and the failure.
std::pair<api::CarFileContent, Expected<void>> ReadCarFileContent(const std::string& path,
                                                                  const std::string& name);

// What updating a car file changes that a player sees in the game: the race number of the car
// file on disk and that of the service's file, each unknown (null) when it could not be read.
struct CarFileComparison {
  std::string Name;
  std::optional<int64_t> LocalRaceNumber;
  std::optional<int64_t> NewRaceNumber;
  std::string Problem;  // why the service's file is not known; empty otherwise

  bool operator==(const CarFileComparison&) const = default;
};

void to_json(Json& j, const CarFileComparison& v);

// The list of the game's car files, read anew for every listing.
class Garage {
 public:
  Garage(acc::Folders folders, const ItemManager& im, api::CarList cars)
      : folders_(std::move(folders)), im_(im), cars_(std::move(cars)) {}

  // Every "*.json" file of the cars folder, by name; empty when the folder cannot be listed.
  std::vector<GarageItem> ParseGarage() const;
  GarageItem LoadGarageItem(const std::string& name) const;
  // The decoded file (as far as it was decoded) and the failure.
  std::pair<api::CarFileContent, Expected<void>> LoadGarageContent(const std::string& name) const;

 private:
  acc::Folders folders_;
  const ItemManager& im_;
  api::CarList cars_;
};

inline Garage NewGarage(acc::Folders folders, const ItemManager& im, api::CarList cars) {
  return Garage(std::move(folders), im, std::move(cars));
}

// Syncs or removes one car file on the user's request, storing every step of its status.
class CarFileProcessor {
 public:
  // Removed and replaced car files go to the trash when `use_trash` holds, else are deleted.
  CarFileProcessor(ItemManager& im, acc::Folders folders, log::Logger& log, bool use_trash = false)
      : im_(im), folders_(std::move(folders)), log_(log), care_{use_trash} {}

  // Creates, updates or removes the car file as its status asks.
  void Process(const std::string& name);
  // Removes the car file whatever its status; a file no item lists is deleted by name.
  void RemoveFile(const std::string& name);
  // Compares the car file on disk with the service's, which is fetched (and checked against
  // its listed checksum) into a folder of its own under `scratch` and removed again; nothing
  // in the cars folder changes.
  CarFileComparison Compare(const std::string& name, const std::filesystem::path& scratch,
                            const files::DownloadOptions& options = {});

  FileSyncItem PrepFolder(FileSyncItem file) const;
  FileSyncItem MarkProcessing(FileSyncItem file);
  FileSyncItem ProcessFile(FileSyncItem file);

 private:
  ItemManager& im_;
  acc::Folders folders_;
  log::Logger& log_;
  FileCare care_;
};

inline CarFileProcessor NewCarFileProcessor(ItemManager& im, acc::Folders folders, log::Logger& log,
                                            bool use_trash = false) {
  return CarFileProcessor(im, std::move(folders), log, use_trash);
}

}  // namespace zandrel::sync
