// The libFuzzer binary of the fuzz build, one for all targets (they share most of their code,
// and one binary builds much faster than nine):
//
//   zandrel_fuzz --target=NAME [libFuzzer flags] [corpus folders]
//
// libFuzzer leaves flags that start with "--" to the program.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.h"

namespace {
void (*chosen)(std::string_view) = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string_view name;
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg((*argv)[i]);
    if (arg.starts_with("--target=")) name = arg.substr(9);
  }
  for (const auto& target : zandrel::fuzz::kTargets) {
    if (name == target.name) chosen = target.entry;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr,
                 "usage: %s --target=NAME [libFuzzer flags] [corpus...]\ntargets:", (*argv)[0]);
    for (const auto& target : zandrel::fuzz::kTargets) std::fprintf(stderr, " %s", target.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  chosen(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
