#include "sync/eval_processor.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "files/files.h"
#include "platform/crypto.h"
#include "platform/paths.h"
#include "sync/file_operations.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {

namespace {

// Whether the name of a file listed for a livery folder may be used there: a plain name that
// is neither the marker file's nor a temporary download's, which a sync would overwrite or
// remove on every run.
Expected<void> CheckLiveryFileName(const std::string& name) {
  if (auto plain = acc::CheckPlainName(name, "file"); !plain) return plain;
  if (acc::FoldedName(name) == kMarkerFileName) {
    return Fail(
        "Refused file name \"%s\": the name of the marker file Zandrel keeps in each "
        "livery folder",
        name);
  }
  if (IsLeftoverDownloadName(name)) {
    return Fail(
        "Refused file name \"%s\": the name of a temporary download, which every sync "
        "removes",
        name);
  }
  return {};
}

// Whether each listed file may be looked at, in list order: its folder's check, then its own
// name's, then whether another file of the list is the same entry on disk. Files that are one
// entry all fail, each naming another, so neither is synced over the other.
std::vector<Expected<void>> CheckNames(const std::vector<api::SharedFile>& listed,
                                       const Expected<void>& folder_ok, bool livery_folder) {
  std::vector<Expected<void>> checked;
  checked.reserve(listed.size());
  std::unordered_map<std::string, std::vector<size_t>> entries;
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::string& name = listed[i]->Id;
    if (!folder_ok) {
      checked.push_back(folder_ok);
      continue;
    }
    checked.push_back(livery_folder ? CheckLiveryFileName(name)
                                    : acc::CheckPlainName(name, "file"));
    if (checked.back()) entries[acc::FoldedName(name)].push_back(i);
  }
  for (const auto& [folded, same] : entries) {
    if (same.size() < 2) continue;
    for (size_t i : same) {
      size_t other = same[i == same[0] ? 1 : 0];
      checked[i] = Fail(
          "Refused file name \"%s\": the same file on disk as \"%s\", which is "
          "listed as well",
          listed[i]->Id, listed[other]->Id);
    }
  }
  return checked;
}

// A file on disk listed with a URL, by whether its content differs from the listed one.
std::pair<LiveryFileStatus, std::string> Compared(bool differs) {
  if (differs) return {file_status::kUpdatePending, "Update pending"};
  return {file_status::kUnchanged, "Unchanged"};
}

}  // namespace

FileSyncItem FileEvaluator::Evaluate(const std::string& folder, const api::SharedFile& file,
                                     const Expected<void>& name_ok,
                                     const std::optional<platform::ScannedEntry>* told) const {
  FileSyncItem entry;
  entry.Name = file->Id;
  entry.File = file;
  // Names from the service are joined only when they passed their checks; otherwise the file
  // fails and nothing is looked at.
  if (!name_ok) {
    entry.Status = file_status::kFailed;
    entry.StatusMessage = name_ok.error().message;
    return entry;
  }
  entry.LocalFilePath = acc::GetPathForFileName(folder, file->Id);
  auto status = StatusWithoutReading(entry.LocalFilePath, *file, told);
  std::tie(entry.Status, entry.StatusMessage) =
      status ? std::move(*status) : HashedStatus(entry.LocalFilePath, *file);
  return entry;
}

std::vector<std::string> FileEvaluator::LiveryPathsToHash(const LiverySyncItem& item) const {
  const std::string& folder_name = item.Livery.FolderName;
  std::string folder = folders_.GetLiveryFolder() + "/" + folder_name;
  const std::vector<api::SharedFile>& listed = item.Livery.Files;
  // A livery in step, the common case, has an entry in the checksum cache for every file: the
  // names are checked only when there is something to hash (the paths are only looked up).
  if (cache_ != nullptr && std::all_of(listed.begin(), listed.end(), [&](const auto& file) {
        return file->Url.empty() || cache_->Holds(acc::GetPathForFileName(folder, file->Id));
      })) {
    return {};
  }
  std::vector<Expected<void>> names_ok =
      CheckNames(listed, acc::CheckPlainName(folder_name, "folder"), true);
  std::vector<std::string> paths;
  for (size_t i = 0; i < listed.size(); ++i) {
    // As GetFileStatus: only a file with an address is compared with its checksum. A file the
    // checksum cache has an entry for is nearly always unchanged and then not read at all;
    // the evaluation looks at it and hashes it itself in the rare case that it changed.
    if (names_ok[i] && !listed[i]->Url.empty()) {
      std::string path = acc::GetPathForFileName(folder, listed[i]->Id);
      if (cache_ != nullptr && cache_->Holds(path)) continue;
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

Expected<std::string> FileEvaluator::HashFile(const std::string& path,
                                              const files::HashCancelled& cancelled) const {
  if (cache_ != nullptr) return cache_->Md5(path, cancelled);
  return files::FileMd5(path, cancelled);
}

FileEvaluator::FolderLook FileEvaluator::LookAtFolder(const LiverySyncItem& item) const {
  FolderLook look;
  if (!acc::CheckPlainName(item.Livery.FolderName, "folder")) return look;
  // Only names that stay one entry of the folder are asked; the others are left to their own
  // checks, which refuse them.
  std::vector<std::string> names;
  names.reserve(item.Livery.Files.size() + 1);
  for (const auto& file : item.Livery.Files) {
    names.push_back(acc::CheckPlainName(file->Id, "file") ? file->Id : std::string());
  }
  names.emplace_back(kMarkerFileName);
  look.Scan = livery_folders_.Scan(item.Livery.FolderName, names);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i].empty()) look.Scan.Entries[i].reset();
  }
  return look;
}

LiverySyncItem FileEvaluator::EvalLiveryFiles(LiverySyncItem item, const FolderLook* look) const {
  const std::string& folder_name = item.Livery.FolderName;
  std::string folder = folders_.GetLiveryFolder() + "/" + folder_name;
  const std::vector<api::SharedFile>& listed = item.Livery.Files;
  std::vector<Expected<void>> names_ok =
      CheckNames(listed, acc::CheckPlainName(folder_name, "folder"), true);
  std::vector<FileSyncItem> files;
  files.reserve(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::optional<platform::ScannedEntry>* told =
        look != nullptr && i + 1 < look->Scan.Entries.size() ? &look->Scan.Entries[i] : nullptr;
    files.push_back(Evaluate(folder, listed[i], names_ok[i], told));
  }
  item.LiveryFiles = std::move(files);
  return item;
}

LiverySyncItem FileEvaluator::EvalCarFiles(LiverySyncItem item) const {
  const std::vector<api::SharedFile>& listed = item.Livery.CarFiles;
  std::vector<Expected<void>> names_ok = CheckNames(listed, Expected<void>{}, false);
  std::vector<FileSyncItem> files;
  files.reserve(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    files.push_back(Evaluate(folders_.GetCarsFolder(), listed[i], names_ok[i]));
  }
  item.CarFiles = std::move(files);
  return item;
}

FileEvaluator::FolderState FileEvaluator::StateOfFolder(const LiverySyncItem& item,
                                                        const FolderLook* look) const {
  FolderState state;
  if (!acc::CheckPlainName(item.Livery.FolderName, "folder")) return state;
  KnownTypes known;
  if (look != nullptr) {
    known.folder = look->Scan.Type;
    if (!look->Scan.Entries.empty() && look->Scan.Entries.back()) {
      known.marker = look->Scan.Entries.back()->Type;
    }
  }
  bool on_disk =
      std::any_of(item.LiveryFiles.begin(), item.LiveryFiles.end(),
                  [](const FileSyncItem& f) { return f.Status == file_status::kUnchanged; });
  if (!on_disk) {
    state.Kind = KindOfLiveryFolder(LiveryFolderOf(item), known);
    return state;
  }
  std::string marker = MarkerContent(item.Livery);
  // A marker that the checksum cache knows, in the state the look found, as exactly what a
  // sync writes now is not read again: it is ours (it ends with the marker line) and current.
  std::optional<files::FileIdentity> marker_identity;
  std::string marker_path;
  std::string marker_md5;
  if (cache_ != nullptr && known.folder == platform::EntryType::kFolder &&
      known.marker == platform::EntryType::kFile) {
    const platform::FileIdentity& id = look->Scan.Entries.back()->Identity;
    marker_identity =
        files::FileIdentity{id.Device, id.Inode, id.Size, id.ModifiedNs, id.ChangedNs};
    marker_path = acc::GetPathForFileName(LiveryFolderOf(item), kMarkerFileName);
    marker_md5 = platform::Md5Hex(marker);
    if (cache_->Recalled(marker_path, *marker_identity) == marker_md5) {
      state.Kind = FolderKind::kOurs;
      return state;
    }
  }
  bool current = false;
  state.Kind = KindOfLiveryFolder(LiveryFolderOf(item), marker, current, known);
  state.MarkerOutdated = state.Kind == FolderKind::kOurs && !current;
  // Read whole and current: remembered when it still is what the look found.
  if (marker_identity && state.Kind == FolderKind::kOurs && current) {
    cache_->Hashed(marker_path, *marker_identity, marker_md5);
  }
  return state;
}

std::string FileEvaluator::LiveryFolderOf(const LiverySyncItem& item) const {
  return folders_.GetLiveryFolder() + "/" + item.Livery.FolderName;
}

std::pair<LiveryFileStatus, std::string> FileEvaluator::GetFileStatus(const std::string& path,
                                                                      const api::File& file) const {
  if (auto status = StatusWithoutReading(path, file)) return std::move(*status);
  return HashedStatus(path, file);
}

std::optional<FileEvaluator::FileStatus> FileEvaluator::StatusWithoutReading(
    const std::string& path, const api::File& file,
    const std::optional<platform::ScannedEntry>* told) const {
  // With a checksum cache, the one look at the file that its identity takes also tells that it
  // exists; a file that cannot be looked at that way is asked the plain way, for its error.
  std::optional<files::FileIdentity> identity;
  Expected<bool> exists = true;
  if (told != nullptr && told->has_value()) {
    const platform::ScannedEntry& entry = **told;
    if (entry.Type == platform::EntryType::kMissing) {
      exists = false;
    } else if (cache_ != nullptr) {
      identity =
          files::FileIdentity{entry.Identity.Device, entry.Identity.Inode, entry.Identity.Size,
                              entry.Identity.ModifiedNs, entry.Identity.ChangedNs};
    }
  } else {
    if (cache_ != nullptr) {
      if (auto found = files::StatFileIdentity(path)) identity = *found;
    }
    if (!identity) exists = files::LocalFileExists(path);
  }
  if (!exists) return FileStatus{file_status::kFailed, exists.error().message};
  bool has_url = !file.Url.empty();
  if (has_url && !*exists) return FileStatus{file_status::kNew, "New"};
  if (!has_url && *exists) return FileStatus{file_status::kRemovalPending, "Removal pending"};
  if (!has_url && !*exists) return FileStatus{file_status::kEmpty, "No file"};
  if (identity) {
    if (auto md5 = cache_->Remembered(path, *identity)) return Compared(*md5 != file.Checksums.Md5);
  }
  return std::nullopt;
}

FileEvaluator::FileStatus FileEvaluator::HashedStatus(const std::string& path,
                                                      const api::File& file) const {
  auto md5 = ahead_ != nullptr ? ahead_->Md5(path) : HashFile(path, cancelled_);
  if (!md5) return {file_status::kFailed, md5.error().message};
  return Compared(*md5 != file.Checksums.Md5);
}

}  // namespace zandrel::sync
