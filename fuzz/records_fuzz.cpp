// The service's JSON answers: every record type decodes any text to a value or an error, and a
// decoded value written out and read again is the same value.

#include <vector>

#include "api/records.h"
#include "core/json_util.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

namespace {
template <typename T>
void RoundTrip(std::string_view input) {
  auto decoded = json_util::DecodeText<T>(input);
  if (!decoded) {
    ZANDREL_FUZZ_CHECK(!decoded.error().message.empty());
    return;
  }
  // Text that is not UTF-8 cannot be written strictly; the program's writers replace it.
  std::string text = json_util::Dump(Json(*decoded));
  auto again = json_util::DecodeText<T>(text);
  ZANDREL_FUZZ_CHECK(again.has_value());
  std::string text_again = json_util::Dump(Json(*again));
  ZANDREL_FUZZ_CHECK(text_again == text);
}
}  // namespace

void FuzzRecords(std::string_view input) {
  RoundTrip<std::vector<api::Collection>>(input);
  RoundTrip<std::vector<api::Livery>>(input);
  RoundTrip<api::Livery>(input);
  RoundTrip<api::CarList>(input);
  RoundTrip<std::vector<api::Community>>(input);
  RoundTrip<api::CurrentUser>(input);
}

}  // namespace zandrel::fuzz
