// Linked into the portable release only (cmake/Portable.cmake), which links against glibc 2.31.
// GCC's static libstdc++ was built against a newer glibc and asks for two of its later
// additions; these stand in for them, hidden inside the executable.
#include <stdint.h>
#include <sys/random.h>

// glibc 2.32's flag: kept at zero ("other threads may exist"), every reference count stays
// atomic, which is always correct.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// glibc 2.36's arc4random (std::random_device): the kernel's random numbers, as glibc's own.
__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t value;
  while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
    // Interrupted by a signal, or the pool not yet initialised at early boot: try again.
  }
  return value;
}
