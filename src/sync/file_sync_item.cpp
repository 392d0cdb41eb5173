/*
 * Converts a file's sync record to JSON and back, with both directions using the same key names.
 */
#include "sync/file_sync_item.h"

namespace zandrel::sync {

void to_json(Json& j, const FileSyncItem& v) {
  j = Json{{"name", v.Name},
           {"file", v.File},
           {"status", v.Status},
           {"status_message", v.StatusMessage},
           {"LocalFilePath", v.LocalFilePath}};
  // Left out when empty, so from_json also meets records without this key.
  if (!v.LastFailure.empty()) j["LastFailure"] = v.LastFailure;
}

void from_json(const Json& j, FileSyncItem& v) {
  json_util::Reader in(j);
  in.Read("name", v.Name);
  in.Read("file", v.File);
  in.Read("status", v.Status);
  in.Read("status_message", v.StatusMessage);
  in.Read("LocalFilePath", v.LocalFilePath);
  in.Read("LastFailure", v.LastFailure);
}

}  // namespace zandrel::sync
