#pragma once

#include <cstddef>

namespace zandrel::platform {

// How many CPUs the calling thread, and the threads it starts, may run on: those of the
// affinity that `taskset`, a container's cpuset or a job object set (on Windows, the
// process's), not all the machine has. Never less than 1.
size_t UsableCpuCount();

}  // namespace zandrel::platform
