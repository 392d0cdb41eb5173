#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acc/folders.h"
#include "api/car_file_content.h"
#include "api/records.h"
#include "core/error.h"
#include "core/logging.h"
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
