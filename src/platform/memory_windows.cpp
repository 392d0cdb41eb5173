/*
 * Returns unused heap memory to Windows through the C runtime.
 */
#include <malloc.h>

#include "platform/memory.h"

namespace zandrel::platform {

// Best effort: the result of _heapmin is dropped.
void ReleaseFreeMemory() { _heapmin(); }

}  // namespace zandrel::platform
