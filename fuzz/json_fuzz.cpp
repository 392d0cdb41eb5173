// JSON text from outside: the quick reader that Parse takes for well-formed text reads exactly
// what nlohmann's reader reads (the same values, number types and key order), and refuses what
// it refuses with the same error.

#include "core/json_util.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

void FuzzJson(std::string_view input) {
  auto quick = json_util::Parse(input);
  auto library = json_util::ParseWithLibraryReader(input);
  ZANDREL_FUZZ_CHECK(quick.has_value() == library.has_value());
  if (!quick) {
    ZANDREL_FUZZ_CHECK(quick.error().message == library.error().message);
    return;
  }
  ZANDREL_FUZZ_CHECK(*quick == *library);
  // Equal numbers of another type (1 and 1.0) compare equal; their text does not.
  ZANDREL_FUZZ_CHECK(json_util::Dump(*quick) == json_util::Dump(*library));
}

}  // namespace zandrel::fuzz
