#pragma once

// Shared parts of the fuzz targets. Each target is a function of the input bytes: the libFuzzer
// binary (fuzz_main.cpp) runs the one named on its command line, and the unit tests call each on
// its seed corpus (tests/fuzz_corpus_test.cpp).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zandrel::fuzz {

// A property the input broke. Under libFuzzer the process aborts, which saves the input; in
// the replay of the seeds it throws, so that the test names the input and goes on.
[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
#ifdef ZANDREL_LIBFUZZER
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
#else
  throw std::logic_error(std::string(file) + ":" + std::to_string(line) +
                         ": property broken: " + what);
#endif
}

// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view text);

// A folder of this process for the files a target reads, removed at exit.
const std::filesystem::path& ScratchFolder();

// Writes `bytes` to `path`, making its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The entry functions, one per target.
void FuzzIni(std::string_view input);
void FuzzRecords(std::string_view input);
void FuzzMenuSettings(std::string_view input);
void FuzzCarFile(std::string_view input);
void FuzzMinisign(std::string_view input);
void FuzzRelease(std::string_view input);
void FuzzChecksumCache(std::string_view input);
void FuzzLibraryFolders(std::string_view input);
void FuzzBridgeCall(std::string_view input);
void FuzzJson(std::string_view input);

struct Target {
  const char* name;  // also the folder of its seeds, fuzz/corpus/<name>
  void (*entry)(std::string_view input);
};

inline constexpr Target kTargets[] = {
    {"ini", FuzzIni},
    {"records", FuzzRecords},
    {"menu_settings", FuzzMenuSettings},
    {"car_file", FuzzCarFile},
    {"minisign", FuzzMinisign},
    {"release", FuzzRelease},
    {"checksum_cache", FuzzChecksumCache},
    {"library_folders", FuzzLibraryFolders},
    {"bridge_call", FuzzBridgeCall},
    {"json", FuzzJson},
};

}  // namespace zandrel::fuzz

#define ZANDREL_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::zandrel::fuzz::Broken(#condition, __FILE__, __LINE__))
