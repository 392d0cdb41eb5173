#pragma once

namespace zandrel::testing {

// The program's executable of this build, and the source tree it was built from.
const char* ZandrelBinary();
const char* SourceDir();

}  // namespace zandrel::testing
