#pragma once

namespace zandrel::platform {

// Hands the memory the heap holds free back to the system. After a run over thousands of
// liveries the heap keeps what the run freed (answers, replaced items) resident, though
// nothing uses it until the next run; a program that idles in the tray gives it back.
// Nothing that is in use moves or changes.
void ReleaseFreeMemory();

}  // namespace zandrel::platform
