#pragma once

#include <string>
#include <utility>

#include "acc/folders.h"
#include "api/records.h"
#include "files/checksum_cache.h"
#include "sync/file_sync_item.h"
#include "sync/library.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// Gives every livery file and car file of an item its status on disk and its local path.
// Only reads the file system. With a checksum cache, a file whose identity on disk is the one
// remembered is not read again.
class FileEvaluator {
 public:
  explicit FileEvaluator(acc::Folders folders, files::ChecksumCache* cache = nullptr)
      : folders_(std::move(folders)), cache_(cache) {}

  // Livery files lie in the livery's folder under the livery folder.
  LiverySyncItem EvalLiveryFiles(LiverySyncItem item) const;
  // Car files lie directly in the cars folder.
  LiverySyncItem EvalCarFiles(LiverySyncItem item) const;
  // Whether the marker file of a folder of ours is not the one a sync would write now (an
  // older readme). Only for a livery with files on disk. Only reads.
  bool MarkerOutdated(const LiverySyncItem& item) const;
  // What the livery's folder is to this program (KindOfLiveryFolder); a refused folder name
  // is not looked at and gives kNotAFolder. Only reads.
  FolderKind KindOfFolder(const LiverySyncItem& item) const;
  // The livery's folder as the messages name it.
  std::string LiveryFolderOf(const LiverySyncItem& item) const;
  // The status of one listed file by its local copy.
  std::pair<LiveryFileStatus, std::string> GetFileStatus(const std::string& path,
                                                         const api::File& file) const;

 private:
  FileSyncItem Evaluate(const std::string& folder, const api::SharedFile& file,
                        const Expected<void>& folder_ok) const;

  acc::Folders folders_;
  files::ChecksumCache* cache_;
};

inline FileEvaluator NewFileEvaluator(acc::Folders folders, files::ChecksumCache* cache = nullptr) {
  return FileEvaluator(std::move(folders), cache);
}

}  // namespace zandrel::sync
