#include "sync/eval_processor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "files/files.h"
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
                                     const Expected<void>& name_ok, bool& to_hash) const {
  to_hash = false;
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
  if (auto status = StatusWithoutReading(entry.LocalFilePath, *file)) {
    std::tie(entry.Status, entry.StatusMessage) = std::move(*status);
  } else {
    to_hash = true;
  }
  return entry;
}

LiverySyncItem FileEvaluator::EvalLiveryFiles(LiverySyncItem item) const {
  const std::string& folder_name = item.Livery.FolderName;
  std::string folder = folders_.GetLiveryFolder() + "/" + folder_name;
  const std::vector<api::SharedFile>& listed = item.Livery.Files;
  std::vector<Expected<void>> names_ok =
      CheckNames(listed, acc::CheckPlainName(folder_name, "folder"), true);
  std::vector<FileSyncItem> files(listed.size());
  // What a look at the file system and the checksum cache tells is settled here, so that a
  // livery whose files are all known starts no thread; only the rest is hashed.
  std::vector<size_t> to_hash;
  for (size_t i = 0; i < listed.size(); ++i) {
    bool hash = false;
    files[i] = Evaluate(folder, listed[i], names_ok[i], hash);
    if (hash) to_hash.push_back(i);
  }

  // The files of one livery are read and hashed at the same time, up to one per core. Each
  // result goes to its file's place in the list, so the outcome is the sequential one.
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t k = next.fetch_add(1); k < to_hash.size(); k = next.fetch_add(1)) {
      size_t i = to_hash[k];
      try {
        std::tie(files[i].Status, files[i].StatusMessage) =
            HashedStatus(files[i].LocalFilePath, *listed[i]);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  size_t helpers = 0;
  if (to_hash.size() > 1) {
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    helpers = std::min(cores, to_hash.size()) - 1;
  }
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t h = 0; h < helpers; ++h) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there (and this one) do the rest
    }
  }
  work();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);

  item.LiveryFiles = std::move(files);
  return item;
}

LiverySyncItem FileEvaluator::EvalCarFiles(LiverySyncItem item) const {
  const std::vector<api::SharedFile>& listed = item.Livery.CarFiles;
  std::vector<Expected<void>> names_ok = CheckNames(listed, Expected<void>{}, false);
  std::vector<FileSyncItem> files;
  files.reserve(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    bool hash = false;
    FileSyncItem& entry =
        files.emplace_back(Evaluate(folders_.GetCarsFolder(), listed[i], names_ok[i], hash));
    if (hash)
      std::tie(entry.Status, entry.StatusMessage) = HashedStatus(entry.LocalFilePath, *listed[i]);
  }
  item.CarFiles = std::move(files);
  return item;
}

FileEvaluator::FolderState FileEvaluator::StateOfFolder(const LiverySyncItem& item) const {
  FolderState state;
  if (!acc::CheckPlainName(item.Livery.FolderName, "folder")) return state;
  bool on_disk =
      std::any_of(item.LiveryFiles.begin(), item.LiveryFiles.end(),
                  [](const FileSyncItem& f) { return f.Status == file_status::kUnchanged; });
  if (!on_disk) {
    state.Kind = KindOfLiveryFolder(LiveryFolderOf(item));
    return state;
  }
  bool current = false;
  state.Kind = KindOfLiveryFolder(LiveryFolderOf(item), MarkerContent(item.Livery), current);
  state.MarkerOutdated = state.Kind == FolderKind::kOurs && !current;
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
    const std::string& path, const api::File& file) const {
  // With a checksum cache, the one look at the file that its identity takes also tells that it
  // exists; a file that cannot be looked at that way is asked the plain way, for its error.
  std::optional<files::FileIdentity> identity;
  Expected<bool> exists = true;
  if (cache_ != nullptr) {
    if (auto found = files::StatFileIdentity(path)) identity = *found;
  }
  if (!identity) exists = files::LocalFileExists(path);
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
  Expected<bool> differs;
  if (cache_ == nullptr) {
    differs = files::CheckLocalFileDiffers(file.Checksums.Md5, path, cancelled_);
  } else if (auto md5 = cache_->Md5(path, cancelled_); md5) {
    differs = *md5 != file.Checksums.Md5;
  } else {
    differs = std::unexpected(md5.error());
  }
  if (!differs) return {file_status::kFailed, differs.error().message};
  return Compared(*differs);
}

}  // namespace zandrel::sync
