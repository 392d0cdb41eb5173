/*
 * Lists the game's car files joined with the item store's records, and creates, updates, removes
 * or compares one car file on request. A listing goes from file names to LoadGarageItem, which
 * decodes each file and looks up its livery and car. Process passes a copy of the stored record
 * through PrepFolder, MarkProcessing and ProcessFile in that order, and the status left by one
 * step decides what the next does. Because the steps work on copies, a changed record reaches the
 * store through UpdateCarFile. Compare changes neither the store nor the cars folder.
 */
#include "sync/garage.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/json_util.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sync/file_operations.h"

namespace zandrel::sync {

namespace fs = std::filesystem;

void to_json(Json& j, const GarageItem& v) {
  j = Json{{"name", v.Name},
           {"content", v.Content},
           {"file", v.File},
           {"livery", v.Livery},
           {"car", v.Car}};
}

// The keys must stay the same as those to_json writes, or a field is lost on the way back.
void from_json(const Json& j, GarageItem& v) {
  json_util::Reader in(j);
  in.Read("name", v.Name);
  in.Read("content", v.Content);
  in.Read("file", v.File);
  in.Read("livery", v.Livery);
  in.Read("car", v.Car);
}

std::vector<GarageItem> Garage::ParseGarage() const {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(platform::FsPath(folders_.GetCarsFolder()), ec);
  // An error while stepping ends the loop, and the names gathered until then are still listed.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) continue;
    std::string name = it->path().filename().string();
    if (name.size() >= 5 && name.ends_with(".json")) names.push_back(std::move(name));
  }
  // Directory order is unspecified, so the names are sorted. The order is bytewise: "B.json" comes
  // before "a.json".
  std::sort(names.begin(), names.end());
  std::vector<GarageItem> garage;
  garage.reserve(names.size());
  for (const auto& name : names) garage.push_back(LoadGarageItem(name));
  return garage;
}

// A file that cannot be read or decoded still gives an entry. The failure is only logged, and the
// entry holds whatever was decoded.
GarageItem Garage::LoadGarageItem(const std::string& name) const {
  GarageItem entry;
  entry.Name = name;
  auto [file, livery, found] = im_.GetCarFile(name);
  auto [content, loaded] = LoadGarageContent(name);
  if (!loaded) log::StandardLog(fmt::sprintf("Err: %s", loaded.error().message));
  // An empty Name means the store has no record of this car file. Its livery is then sought by the
  // skin folder the file names: a file with CustomSkinName "my_skin" gets the item whose folder is
  // "my_skin".
  if (file.Name.empty() && !content.CustomSkinName.empty()) {
    livery = im_.GetItemForLiveryFolderName(content.CustomSkinName).first;
  }
  entry.Car = cars_.GetCar(content.CarModelType);
  // Moved only now, because the livery and car lookups above read fields of the content.
  entry.Content = std::move(content);
  entry.File = std::move(file);
  entry.Livery = std::move(livery);
  return entry;
}

// The content is returned beside the failure, not instead of it. It is default-made when reading
// or parsing failed, and partly filled when a field could not be converted.
std::pair<api::CarFileContent, Expected<void>> ReadCarFileContent(const std::string& path,
                                                                  const std::string& name) {
  api::CarFileContent content;
  auto read = platform::ReadFileBytes(path);
  if (!read) return {content, Fail("error reading %s - %s: %s", name, path, read.error().text)};
  const std::string& bytes = *read;

  // The parser gets text decoded according to the byte order mark, not the raw bytes of the file.
  std::string text = platform::DecodeTextByBom(bytes);
  auto parsed = json_util::Parse(text);
  if (!parsed) {
    return {content, Fail("error parsing json from car file %s: %s", name, parsed.error().message)};
  }
  try {
    from_json(*parsed, content);  // fills field by field, so a failure keeps what came before
  } catch (const std::exception& e) {
    return {content, Fail("error parsing json from car file %s: %s", name, e.what())};
  }
  return {content, Expected<void>{}};
}

std::pair<api::CarFileContent, Expected<void>> Garage::LoadGarageContent(
    const std::string& name) const {
  return ReadCarFileContent(acc::GetPathForFileName(folders_.GetCarsFolder(), name), name);
}

// An unknown race number is sent as null, which keeps it apart from a real number 0.
void to_json(Json& j, const CarFileComparison& v) {
  j = Json{{"name", v.Name},
           {"localRaceNumber", v.LocalRaceNumber ? Json(*v.LocalRaceNumber) : Json(nullptr)},
           {"newRaceNumber", v.NewRaceNumber ? Json(*v.NewRaceNumber) : Json(nullptr)},
           {"problem", v.Problem}};
}

void CarFileProcessor::Process(const std::string& name) {
  auto [file, livery, found] = im_.GetCarFile(name);
  if (!found) {
    log_.LogWarningf("Car file %s not found in item manager", name);
    return;
  }
  file = PrepFolder(std::move(file));
  file = MarkProcessing(std::move(file));
  ProcessFile(std::move(file));
}

// A failure is reported through the status instead of an error. MarkProcessing does not accept
// "failed", so no file is written after it.
FileSyncItem CarFileProcessor::PrepFolder(FileSyncItem file) const {
  const std::string& folder = folders_.GetCarsFolder();
  std::error_code ec;
  fs::create_directories(platform::FsPath(folder), ec);
  if (ec) {
    file.Status = file_status::kFailed;
    file.StatusMessage = fmt::sprintf("Could not create folder %s", platform::DisplayPath(folder));
    log_.LogErrorf("Could not create folder %s: %s", platform::DisplayPath(folder),
                   ErrorCodeText(ec));
  }
  return file;
}

// Turns a pending status into its working one and stores it before the disk is touched, so the
// store shows the step while it runs. For example "update_pending" becomes "updating", which
// ProcessFile then takes as its order to update.
FileSyncItem CarFileProcessor::MarkProcessing(FileSyncItem file) {
  if (file.Status == file_status::kNew) {
    file.Status = file_status::kCreating;
    file.StatusMessage = "Creating file";
  } else if (file.Status == file_status::kUpdatePending) {
    file.Status = file_status::kUpdating;
    file.StatusMessage = "Updating file";
  } else if (file.Status == file_status::kRemovalPending) {
    file.Status = file_status::kRemoving;
    file.StatusMessage = "Removing file";
  } else {
    // The record goes back unchanged. ProcessFile does not know such a status either, so neither
    // the disk nor the store changes.
    log_.LogWarningf("Car file %s is not in a state to be processed - status %s given", file.Name,
                     file.Status);
    return file;
  }
  log_.LogDebugf("Marked car file %s as processing: %s", file.Name, file.Status);
  im_.UpdateCarFile(file);
  return file;
}

// Acts only on the working states that MarkProcessing sets; a record still "new" or
// "update_pending" is returned untouched. The result of the file operation is stored whether it
// succeeded or failed.
FileSyncItem CarFileProcessor::ProcessFile(FileSyncItem file) {
  if (file.Status == file_status::kCreating) {
    file = CreateFile(std::move(file));
  } else if (file.Status == file_status::kUpdating) {
    file = UpdateFile(std::move(file), care_);
  } else if (file.Status == file_status::kRemoving) {
    // The qualifier is needed: the member RemoveFile hides the free function of that name.
    file = sync::RemoveFile(std::move(file), care_);
  } else {
    return file;
  }
  log_.LogDebugf("Processed car file %s: %s (%s)", file.Name, file.Status, file.StatusMessage);
  im_.UpdateCarFile(file);
  return file;
}

namespace {

// A folder that this call alone uses, made under `parent`; an existing name is never reused.
Expected<fs::path> MakeOwnFolder(const fs::path& parent) {
  // create_directory returns false without an error when the folder already exists, and only then
  // is another name tried. A real error ends the attempts at once. A random value of 0x1a2b gives
  // "zandrel-car-file-00001a2b".
  std::error_code ec;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path folder = parent / fmt::format("zandrel-car-file-{:08x}", random());
    if (fs::create_directory(folder, ec)) return folder;
    if (ec)
      return Fail("Could not make a folder in %s: %s",
                  platform::DisplayPath(platform::Utf8Path(parent)), ec.message());
  }
  return Fail("Could not make a folder in %s", platform::DisplayPath(platform::Utf8Path(parent)));
}

// A car file is a few kilobytes of text; a larger answer is not one.
constexpr size_t kMaxCarFileBytes = 1 << 20;

}  // namespace

CarFileComparison CarFileProcessor::Compare(const std::string& name, const fs::path& scratch,
                                            const files::DownloadOptions& options) {
  CarFileComparison comparison;
  comparison.Name = name;
  auto [file, livery, found] = im_.GetCarFile(name);
  if (!found) {
    comparison.Problem = fmt::sprintf("No followed livery lists the car file %s", name);
    return comparison;
  }
  // A name that is not plain is not joined into a path for reading. A local file that cannot be
  // read leaves its number null and is no Problem, which concerns the service's file alone.
  if (acc::CheckPlainName(name, "file")) {
    auto [local, read] =
        ReadCarFileContent(acc::GetPathForFileName(folders_.GetCarsFolder(), name), name);
    if (read) comparison.LocalRaceNumber = local.RaceNumber;
  }
  if (file.File->Url.empty()) {
    comparison.Problem = fmt::sprintf("The service offers no download of %s", name);
    return comparison;
  }
  auto folder = MakeOwnFolder(scratch);
  if (!folder) {
    comparison.Problem = folder.error().message;
    return comparison;
  }
  // The caller's options are copied so that the limit of 1,048,576 bytes holds here whatever limit
  // they carry.
  files::DownloadOptions capped = options;
  capped.max_bytes = kMaxCarFileBytes;
  std::string fetched = platform::GenericPath(platform::Utf8Path(*folder / "car.json"));
  // Exactly one of NewRaceNumber and Problem is meant to come out of this chain, though a file
  // that decodes without a race number may leave both unset.
  if (auto downloaded =
          files::DownloadFile(fetched, file.File->Url, capped, file.File->Checksums.Md5);
      !downloaded) {
    comparison.Problem = downloaded.error().message;
  } else if (auto [remote, read] = ReadCarFileContent(fetched, name); read) {
    comparison.NewRaceNumber = remote.RaceNumber;
  } else {
    comparison.Problem = read.error().message;
  }
  // Reached after success and after a failed download or decode alike, so the folder does not stay
  // behind. An error in removing it does not change the answer.
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return comparison;
}

void CarFileProcessor::RemoveFile(const std::string& name) {
  auto [file, livery, found] = im_.GetCarFile(name);
  if (found) {
    // Takes the record as it is, without MarkProcessing, so a pending state is not required. The
    // outcome is stored as the file's new status.
    im_.UpdateCarFile(sync::RemoveFile(std::move(file), care_));
    return;
  }
  // A name from the page: deleted only when it is a plain name inside the cars folder.
  std::string path = acc::GetPathForFileName(folders_.GetCarsFolder(), name);
  // The check comes before SetAside, so a name that leads out of the cars folder is refused before
  // anything is moved or deleted.
  if (auto plain = acc::CheckPlainName(name, "file"); !plain) {
    log_.LogErrorf("Could not remove file %s: %s", path, plain.error().message);
  } else if (auto removed = SetAside(path, care_); !removed) {
    log_.LogErrorf("Could not remove file %s: %s", path, removed.error().message);
  }
  // Runs after a refusal or a failure too, not only after a removal.
  im_.UpdateGarage();
}

}  // namespace zandrel::sync
