// Linked into the portable release only (cmake/Portable.cmake), which links against glibc 2.31.
// What the program and GCC's static libstdc++ (built against a newer glibc) ask for of later
// glibc versions stands in here, hidden inside the executable; on a newer glibc the real
// function is used where it matters.
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ZANDREL_HIDDEN __attribute__((visibility("hidden")))

// glibc 2.32's flag: kept at zero ("other threads may exist"), every reference count stays
// atomic, which is always correct.
ZANDREL_HIDDEN char __libc_single_threaded = 0;

// glibc 2.36's arc4random (std::random_device): the kernel's random numbers, as glibc's own.
ZANDREL_HIDDEN uint32_t arc4random(void) {
  uint32_t value;
  while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
    // Interrupted by a signal, or the pool not yet initialised at early boot: try again.
  }
  return value;
}

// glibc 2.34's close_range is the system call (Linux 5.9); an older kernel answers ENOSYS and
// the caller closes the descriptors one by one.
ZANDREL_HIDDEN int close_range(unsigned int first, unsigned int last, int flags) {
  return (int)syscall(SYS_close_range, first, last, flags);
}

typedef int (*AddCloseFrom)(posix_spawn_file_actions_t*, int);

// glibc 2.34's action "close every descriptor from `from` on". Before it, a close action for
// each descriptor open now, read from /proc/self/fd (what another thread opens between this
// call and the spawn stays open in the child, as it would without the action).
ZANDREL_HIDDEN int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions,
                                                            int from) {
  AddCloseFrom own = (AddCloseFrom)dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addclosefrom_np");
  if (own != NULL && own != posix_spawn_file_actions_addclosefrom_np) return own(actions, from);
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 0;
  int listing = dirfd(dir);
  int rc = 0;
  for (struct dirent* entry = readdir(dir); entry != NULL && rc == 0; entry = readdir(dir)) {
    char* end = NULL;
    long fd = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < from || fd == listing) continue;
    rc = posix_spawn_file_actions_addclose(actions, (int)fd);
  }
  closedir(dir);
  return rc;
}
