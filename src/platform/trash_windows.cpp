#include "platform/trash.h"

namespace zandrel::platform {

Expected<TrashedFile> MoveToTrash(const std::filesystem::path& path) {
  return Fail("no Recycle Bin for %s", path.string());
}

}  // namespace zandrel::platform
