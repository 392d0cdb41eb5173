// The settings file's reader and writer: any text either fails to read, or reads into a document
// that the writer refuses, or whose written form reads back to the same document, and writes again
// byte for byte the same.

#include "core/ini.h"
#include "fuzz_target.h"

namespace zandrel::fuzz {

namespace {
bool SameKeys(const core::IniDocument& a, const core::IniDocument& b) {
  if (a.sections().size() != b.sections().size()) return false;
  for (size_t s = 0; s < a.sections().size(); ++s) {
    const auto& x = a.sections()[s];
    const auto& y = b.sections()[s];
    if (x.name() != y.name() || x.keys().size() != y.keys().size()) return false;
    for (size_t k = 0; k < x.keys().size(); ++k) {
      if (x.keys()[k].name != y.keys()[k].name || x.keys()[k].value != y.keys()[k].value) {
        return false;
      }
    }
  }
  return true;
}

bool SameComments(const core::IniDocument& a, const core::IniDocument& b) {
  for (size_t s = 0; s < a.sections().size(); ++s) {
    const auto& x = a.sections()[s];
    const auto& y = b.sections()[s];
    if (x.comments() != y.comments()) return false;
    for (size_t k = 0; k < x.keys().size(); ++k) {
      if (x.keys()[k].comments != y.keys()[k].comments) return false;
    }
  }
  return true;
}
}  // namespace

void FuzzIni(std::string_view input) {
  auto first = core::ParseIni(input);
  if (!first) return;
  // A document the writer cannot put into a form that reads back is refused, never written.
  auto written = first->Write();
  if (!written) return;
  auto second = core::ParseIni(*written);
  ZANDREL_FUZZ_CHECK(second.has_value());
  ZANDREL_FUZZ_CHECK(SameKeys(*first, *second));
  ZANDREL_FUZZ_CHECK(SameComments(*first, *second));
  auto again = second->Write();
  ZANDREL_FUZZ_CHECK(again.has_value() && *again == *written);
}

}  // namespace zandrel::fuzz
