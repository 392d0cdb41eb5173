#pragma once

#include <cstddef>

namespace zandrel::platform {

// How many CPUs this process may run its threads on: the CPUs of its affinity (which
// `taskset`, a container's cpuset or a job object restrict), not all the machine has.
// Never less than 1.
size_t UsableCpuCount();

}  // namespace zandrel::platform
