#pragma once

#include <memory>
#include <string>

#include "acc/folders.h"
#include "core/logging.h"
#include "files/checksum_cache.h"
#include "files/downloader.h"
#include "sync/file_care.h"
#include "sync/sync_item.h"

namespace zandrel::sync {

// Creates the livery's folder in the game's livery folder and, when it holds no marker of
// ours yet (new, adopted or taken over), writes the marker into it before any file. A livery
// whose folder step fails ("Failed": the folder could not be made or marked, or it is a link)
// must be given no files.
class FolderProcessor {
 public:
  FolderProcessor(acc::Folders folders, log::Logger& log)
      : folders_(std::move(folders)), log_(log) {}
  LiverySyncItem ProcessItem(LiverySyncItem item) const;

 private:
  LiverySyncItem Failed(LiverySyncItem item, std::string message, const std::string& logged) const;

  acc::Folders folders_;
  log::Logger& log_;
};

// Downloads new and changed livery files, deletes withdrawn ones, and sets the livery's status.
// The files of one livery download side by side; connections stay open from one livery to the
// next for as long as the processor lives (one run).
// A cancel (through the options) stops the downloads in flight; the livery then keeps the
// status it had and its unfinished files keep theirs (Unfinished). ProcessItem may be called
// from several threads at once: their downloads share the connections.
class DownloadFileProcessor {
 public:
  // Files downloaded whole are remembered in `cache` when one is given.
  explicit DownloadFileProcessor(files::DownloadOptions options = {},
                                 files::ChecksumCache* cache = nullptr)
      : downloader_(std::make_unique<files::Downloader>(std::move(options))), cache_(cache) {}
  // Removed and replaced files go the way `care` says.
  LiverySyncItem ProcessItem(LiverySyncItem item, const FileCare& care = {});
  // Whether ProcessItem left the livery unfinished (a cancel came while it ran): its status is
  // still the one that asked for the sync.
  static bool Unfinished(const LiverySyncItem& item);

 private:
  std::unique_ptr<files::Downloader> downloader_;
  files::ChecksumCache* cache_;
};

// The marker file's name and its fixed last line.
inline constexpr char kMarkerFileName[] = "zandrel.txt";
inline constexpr char kMarkerLine[] = "Downloaded via Zandrel Desktop Client";

// The marker file's content for a livery: the readme, two line breaks, the marker line.
std::string MarkerContent(const api::Livery& livery);

// Writes the marker file into the livery's folder, replacing the old one whole.
class ZandrelTxtProcessor {
 public:
  ZandrelTxtProcessor(acc::Folders folders, log::Logger& log)
      : folders_(std::move(folders)), log_(log) {}
  LiverySyncItem ProcessItem(LiverySyncItem item) const;

 private:
  acc::Folders folders_;
  log::Logger& log_;
};

inline FolderProcessor NewFolderProcessor(acc::Folders folders, log::Logger& log) {
  return FolderProcessor(std::move(folders), log);
}
inline DownloadFileProcessor NewDownloadFileProcessor(files::DownloadOptions options = {},
                                                      files::ChecksumCache* cache = nullptr) {
  return DownloadFileProcessor(std::move(options), cache);
}
inline ZandrelTxtProcessor NewZandrelTxtProcessor(acc::Folders folders, log::Logger& log) {
  return ZandrelTxtProcessor(std::move(folders), log);
}

}  // namespace zandrel::sync
