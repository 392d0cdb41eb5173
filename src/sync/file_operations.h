#pragma once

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

}  // namespace zandrel::sync
