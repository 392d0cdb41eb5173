// The only file compiled with this build's own folders, so that the other tests' objects are
// the same in every clone and a shared compiler cache serves them.
#include "support/build_paths.h"

namespace zandrel::testing {

const char* ZandrelBinary() { return ZANDREL_BINARY; }
const char* SourceDir() { return ZANDREL_SOURCE_DIR; }

}  // namespace zandrel::testing
