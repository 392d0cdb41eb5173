// The release manifest (current.json / dev.json) from the release host.

#include "checks/release.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

void FuzzRelease(std::string_view input) {
  if (HitsKnownJsonFault(input)) return;
  auto release = json_util::DecodeText<checks::Release>(input);
  if (!release) {
    ZANDREL_FUZZ_CHECK(!release.error().message.empty());
    return;
  }
  (void)release->GetBinary();
  checks::VersionCheck check;
  check.Remote = *release;
  check.IsNewer = checks::IsNewerRelease(*release, "1.0.0", "abc123");
  (void)checks::DebugString(check);
  std::string text = Json(check).dump(-1, ' ', false, Json::error_handler_t::replace);
  auto again = json_util::DecodeText<checks::VersionCheck>(text);
  ZANDREL_FUZZ_CHECK(again.has_value());
  ZANDREL_FUZZ_CHECK(Json(*again).dump(-1, ' ', false, Json::error_handler_t::replace) == text);
}

}  // namespace zandrel::fuzz
