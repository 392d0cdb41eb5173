// The checksum cache file: whatever it holds, loading it gives a cache (perhaps empty) whose
// saved form loads and saves again to the same entries.

#include <algorithm>
#include <vector>

#include "core/ini.h"
#include "files/checksum_cache.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

namespace {
// The file's lines in sorted order: the cache keeps no order among its entries.
std::vector<std::string_view> SortedLines(std::string_view text) {
  auto lines = core::SplitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}
}  // namespace

void FuzzChecksumCache(std::string_view input) {
  std::filesystem::path file = ScratchFolder() / "checksums";
  WriteFile(file, input);
  files::ChecksumCache cache(file);
  bool usable = cache.Load();
  ZANDREL_FUZZ_CHECK(cache.hits() == 0 && cache.misses() == 0);
  ZANDREL_FUZZ_CHECK(cache.Save(false).has_value());
  auto saved = core::ReadWholeFile(file);
  ZANDREL_FUZZ_CHECK(saved.has_value());
  if (usable) ZANDREL_FUZZ_CHECK(saved->size() <= input.size());

  files::ChecksumCache again(file);
  ZANDREL_FUZZ_CHECK(again.Load());
  ZANDREL_FUZZ_CHECK(again.Save(false).has_value());
  auto saved_again = core::ReadWholeFile(file);
  ZANDREL_FUZZ_CHECK(saved_again.has_value() && SortedLines(*saved_again) == SortedLines(*saved));
}

}  // namespace zandrel::fuzz
