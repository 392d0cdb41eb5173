#include "platform/cpus.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace zandrel::platform {
namespace {

TEST(CpusTest, AtLeastOne) { EXPECT_GE(UsableCpuCount(), 1u); }

#ifdef __linux__
// The count follows the affinity (as `taskset` sets it), not the CPUs the machine has; the
// threads a thread starts inherit its affinity, so this thread's own is what counts.
TEST(CpusTest, FollowsTheAffinity) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(UsableCpuCount(), static_cast<size_t>(CPU_COUNT(&before)));
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &before)) continue;
    CPU_SET(cpu, &fewer);
    ++kept;
    if (::sched_setaffinity(0, sizeof(fewer), &fewer) != 0) {
      (void)::sched_setaffinity(0, sizeof(before), &before);
      GTEST_SKIP() << "this system does not let a thread narrow its affinity";
    }
    EXPECT_EQ(UsableCpuCount(), static_cast<size_t>(kept));
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(UsableCpuCount(), static_cast<size_t>(CPU_COUNT(&before)));
}
#endif

}  // namespace
}  // namespace zandrel::platform
