#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/cpus.h"

namespace zandrel::platform {

size_t UsableCpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // A mask narrower than the system's is a restriction (start /affinity, a job object); the
  // mask covers one processor group only, so an unrestricted process counts every group's.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0 &&
      process != system) {
    return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
  }
  DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (all > 0) return all;
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace zandrel::platform
