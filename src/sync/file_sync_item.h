#pragma once

#include <string>

#include "api/records.h"
#include "core/json_util.h"

namespace zandrel::sync {

// The status of one file of a livery (or one car file).
using LiveryFileStatus = std::string;

namespace file_status {
inline constexpr char kNew[] = "new";
inline constexpr char kUnchanged[] = "unchanged";
inline constexpr char kUpdatePending[] = "update_pending";
inline constexpr char kRemovalPending[] = "removal_pending";
inline constexpr char kEmpty[] = "empty";
inline constexpr char kFailed[] = "failed";
inline constexpr char kCreated[] = "created";
inline constexpr char kUpdated[] = "updated";
inline constexpr char kRemoved[] = "removed";
inline constexpr char kCreating[] = "creating";
inline constexpr char kUpdating[] = "updating";
inline constexpr char kRemoving[] = "removing";
}  // namespace file_status

// One file of a livery, or one car file, with its state on disk.
struct FileSyncItem {
  std::string Name;      // the File's Id: its name in the livery's folder or the cars folder
  api::SharedFile File;  // the same record as the livery's list holds
  LiveryFileStatus Status;
  std::string StatusMessage;
  std::string LocalFilePath;  // set by the evaluation; empty when the name was refused
  // Why the last sync could not write this file, while it is still to be written; empty
  // otherwise. Sent as "LastFailure", only when set.
  std::string LastFailure;

  bool operator==(const FileSyncItem&) const = default;
};

void to_json(Json& j, const FileSyncItem& v);
void from_json(const Json& j, FileSyncItem& v);

}  // namespace zandrel::sync
