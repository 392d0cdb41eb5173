#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "files/checksum_cache.h"
#include "files/downloader.h"
#include "sync/file_care.h"
#include "sync/file_sync_item.h"

namespace zandrel::sync {

// The file operations of a sync and of the single car-file operations. Each works on the
// record's LocalFilePath (set by the evaluation) and returns the record with its new status
// and message; none of them logs.

// Downloads the file where there was none: "created", or "failed" with "Could not create ...".
FileSyncItem CreateFile(FileSyncItem file);
// Downloads the file over a differing copy, which goes the way `care` says once the new one is
// complete: "updated", or "failed" with "Could not update ...".
FileSyncItem UpdateFile(FileSyncItem file, const FileCare& care);
// Sets the local copy aside as `care` says: "removed" with "Moved to trash" (Windows: "Moved to
// the Recycle Bin", platform::kMovedToTrash) or "Removed file", or "failed" with "Could not
// remove file ...".
FileSyncItem RemoveFile(FileSyncItem file, const FileCare& care);

// Applies to each record the operation its status asks for: "new" CreateFile, "update_pending"
// UpdateFile, "removal_pending" RemoveFile; other records stay as they are. The downloads run
// side by side on `downloader`; every record ends with the status and message that the
// operations applied one after another in list order would give it, also when two records
// name the same local path. A download cancelled through the downloader's options leaves its
// record unchanged. Removed and replaced files go the way `care` says.
// With a checksum cache, each file downloaded whole is remembered there with the checksum it was
// checked against while it streamed in, so that the next run need not read it again.
void SyncFiles(std::vector<FileSyncItem>& files, files::Downloader& downloader,
               const FileCare& care, files::ChecksumCache* cache = nullptr);

// Whether `name` is a temporary name of the downloader: a file's name followed by "." and eight
// lower-case hexadecimal digits and ".zandrel-download".
bool IsLeftoverDownloadName(std::string_view name);

// Removes the temporary download files that an interrupted run left in `folder`: the plain
// files directly in it whose names IsLeftoverDownloadName accepts. Links, folders and every
// other name stay, and a `folder` that is itself a link is not looked into. Returns how many
// were removed, or the first error (the others are still tried).
Expected<size_t> RemoveLeftoverDownloads(const std::string& folder);

}  // namespace zandrel::sync
