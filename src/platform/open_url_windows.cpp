#include <windows.h>
#include <shellapi.h>

#include "platform/open_url.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

Expected<void> OpenUrl(std::string_view url) {
  if (auto ok = CheckBrowserUrl(url); !ok) return ok;
  // Only http and https reach this point, so the shell hands the address to the browser.
  auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
      nullptr, L"open", win::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    return Fail("cannot open the browser: %s", win::ErrorText(static_cast<DWORD>(result)));
  }
  return {};
}

}  // namespace zandrel::platform
