#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acc/folders.h"
#include "api/records.h"
#include "files/checksum_cache.h"
#include "files/hash_ahead.h"
#include "platform/file_io.h"
#include "sync/file_sync_item.h"
#include "sync/library.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// Gives every livery file and car file of an item its status on disk and its local path.
// Only reads the file system. With a checksum cache, a file whose identity on disk is the one
// remembered is not read again.
//
// A file is looked at only when its name may become a path (acc::CheckPlainName); beyond that,
// a livery file may not take the name of the marker file or of a temporary download (which a
// sync would overwrite or remove every time), and two files of one list that are one entry on
// disk (acc::FoldedName: "Decals.PNG" and "decals.png") both fail, naming each other, so that
// neither is synced over the other on every run.
//
// `cancelled` is asked between the pieces of every file hashed: once it answers true, the
// hashing stops and the file fails; the caller drops the evaluation. With HashWith, the
// checksums come from a pool that hashed them ahead, which its own `cancelled` stops.
class FileEvaluator {
 public:
  explicit FileEvaluator(acc::Folders folders, files::ChecksumCache* cache = nullptr,
                         files::HashCancelled cancelled = {})
      : folders_(std::move(folders)),
        cache_(cache),
        cancelled_(std::move(cancelled)),
        livery_folders_(folders_.GetLiveryFolder()) {}

  // Takes the checksums of files from `ahead` (nullptr: hashes them itself). `ahead` must
  // outlive the evaluations.
  void HashWith(files::HashAhead* ahead) { ahead_ = ahead; }
  // The paths of the livery files whose checksums EvalLiveryFiles asks for when they are on
  // disk, in the order it asks.
  std::vector<std::string> LiveryPathsToHash(const LiverySyncItem& item) const;
  // One look at the livery's folder, its listed files and its marker (platform::FolderScanner),
  // for EvalLiveryFiles and StateOfFolder to share instead of each file being looked at by its
  // path. A refused folder name is not looked at.
  struct FolderLook {
    // The listed files in list order (a refused name untold), then the marker.
    platform::FolderScan Scan;
  };
  FolderLook LookAtFolder(const LiverySyncItem& item) const;
  // Livery files lie in the livery's folder under the livery folder. With `look`, what it tells
  // of a file is taken from it.
  LiverySyncItem EvalLiveryFiles(LiverySyncItem item, const FolderLook* look = nullptr) const;
  // Car files lie directly in the cars folder.
  LiverySyncItem EvalCarFiles(LiverySyncItem item) const;
  // What the livery's folder is to this program (KindOfLiveryFolder) and, for a folder of
  // ours, whether its marker file is not the one a sync would write now (an older readme),
  // which is only asked for a livery with files on disk; the marker is read once for both. A
  // refused folder name is not looked at and gives kNotAFolder. Only reads.
  struct FolderState {
    FolderKind Kind = FolderKind::kNotAFolder;
    bool MarkerOutdated = false;
  };
  FolderState StateOfFolder(const LiverySyncItem& item, const FolderLook* look = nullptr) const;
  // The livery's folder as the messages name it.
  std::string LiveryFolderOf(const LiverySyncItem& item) const;
  // The status of one listed file by its local copy.
  std::pair<LiveryFileStatus, std::string> GetFileStatus(const std::string& path,
                                                         const api::File& file) const;

 private:
  using FileStatus = std::pair<LiveryFileStatus, std::string>;
  // The status of a listed file when it is known without reading the file's content (missing,
  // not listed with a URL, or an identity the checksum cache remembers); nothing when the
  // file must be hashed (HashedStatus).
  std::optional<FileStatus> StatusWithoutReading(
      const std::string& path, const api::File& file,
      const std::optional<platform::ScannedEntry>* told = nullptr) const;
  // The status of a file on disk that is listed with a URL, by its content's MD5.
  FileStatus HashedStatus(const std::string& path, const api::File& file) const;
  // The checksum of a file, through the checksum cache when there is one.
  Expected<std::string> HashFile(const std::string& path,
                                 const files::HashCancelled& cancelled) const;
  FileSyncItem Evaluate(const std::string& folder, const api::SharedFile& file,
                        const Expected<void>& name_ok,
                        const std::optional<platform::ScannedEntry>* told = nullptr) const;

  acc::Folders folders_;
  files::ChecksumCache* cache_;
  files::HashCancelled cancelled_;
  files::HashAhead* ahead_ = nullptr;
  platform::FolderScanner livery_folders_;
};

inline FileEvaluator NewFileEvaluator(acc::Folders folders, files::ChecksumCache* cache = nullptr,
                                      files::HashCancelled cancelled = {}) {
  return FileEvaluator(std::move(folders), cache, std::move(cancelled));
}

}  // namespace zandrel::sync
