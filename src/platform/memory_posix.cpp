#include "platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zandrel::platform {

void ReleaseFreeMemory() {
#ifdef __GLIBC__
  // Also the free pages inside the heap, not only its top: the store's items sit above them.
  malloc_trim(0);
#endif
}

}  // namespace zandrel::platform
