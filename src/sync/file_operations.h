#pragma once

#include <vector>

#include "files/downloader.h"
#include "sync/file_sync_item.h"

namespace zandrel::sync {

// The file operations of a sync and of the single car-file operations. Each works on the
// record's LocalFilePath (set by the evaluation) and returns the record with its new status
// and message; none of them logs.

// Downloads the file where there was none: "created", or "failed" with "Could not create ...".
FileSyncItem CreateFile(FileSyncItem file);
// Downloads the file over a differing copy: "updated", or "failed" with "Could not update ...".
FileSyncItem UpdateFile(FileSyncItem file);
// Deletes the local copy: "removed", or "failed" with "Could not remove file ...".
FileSyncItem RemoveFile(FileSyncItem file);

// Applies to each record the operation its status asks for: "new" CreateFile, "update_pending"
// UpdateFile, "removal_pending" RemoveFile; other records stay as they are. The downloads run
// side by side on `downloader`; every record ends with the status and message that the
// operations applied one after another in list order would give it, also when two records
// name the same local path. A download cancelled through the downloader's options leaves its
// record unchanged.
void SyncFiles(std::vector<FileSyncItem>& files, files::Downloader& downloader);

}  // namespace zandrel::sync
