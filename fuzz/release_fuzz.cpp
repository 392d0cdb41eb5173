// The release manifest (current.json / dev.json) from the release host.

#include "checks/release.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

void FuzzRelease(std::string_view input) {
  auto release = json_util::DecodeText<checks::Release>(input);
  if (!release) {
    ZANDREL_FUZZ_CHECK(!release.error().message.empty());
    return;
  }
  (void)release->GetBinary();
  // The local version and the third argument are fixed, so the outcome depends on the input alone
  // and a failing input can be replayed.
  checks::VersionCheck check;
  check.Remote = *release;
  check.IsNewer = checks::IsNewerRelease(*release, "1.0.0", "abc123");
  (void)checks::DebugString(check);
  std::string text = json_util::Dump(Json(check));
  auto again = json_util::DecodeText<checks::VersionCheck>(text);
  ZANDREL_FUZZ_CHECK(again.has_value());
  // Compares the written texts, which covers the release and the IsNewer flag without a
  // field-by-field comparison.
  ZANDREL_FUZZ_CHECK(json_util::Dump(Json(*again)) == text);
}

}  // namespace zandrel::fuzz
