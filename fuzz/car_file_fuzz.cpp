// A car file of the game (Customs/Cars/*.json, UTF-16 with or without a byte-order mark): the
// text decoding gives UTF-8, and the record decodes the way the garage reads it.

#include "api/car_file_content.h"
#include "fuzz_target.h"
#include "platform/text.h"

namespace zandrel::fuzz {

void FuzzCarFile(std::string_view input) {
  std::string text = platform::DecodeTextByBom(input);
  // UTF-16 decodes to well-formed UTF-8 whatever the bytes; a UTF-8 file is passed on as it is.
  if (!input.starts_with("\xEF\xBB\xBF")) ZANDREL_FUZZ_CHECK(IsUtf8(text));
  auto parsed = json_util::Parse(text);
  if (!parsed) {
    ZANDREL_FUZZ_CHECK(!parsed.error().message.empty());
    return;
  }
  api::CarFileContent content;
  try {
    from_json(*parsed, content);
  } catch (const std::exception&) {
    return;
  }
  (void)json_util::Dump(Json(content));
}

}  // namespace zandrel::fuzz
