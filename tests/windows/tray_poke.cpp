// The user's hand on zandrel.exe's icon in the notification area, for the tray's tests under
// Wine, which cannot click there. It finds the tray's hidden window (class "ZandrelTray") and
// sends it what the notification area would:
//   tray_poke.exe find            waits until the window is there
//   tray_poke.exe menu N          a right click, then the menu's Nth item (from 1) chosen with
//                                 the keyboard in the menu that opened
//   tray_poke.exe click           a click on the icon
//   tray_poke.exe notification    a click on the notification shown last
//   tray_poke.exe explorer        Explorer's word that its taskbar started (again)
// Exit status: 0 done, 1 no tray window, 2 no menu opened, 3 a wrong command.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// As in src/platform/tray_windows.cpp.
constexpr const wchar_t* kClassName = L"ZandrelTray";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

HWND WaitForWindow(const wchar_t* class_name, DWORD thread, int tenths) {
  for (int i = 0; i < tenths; ++i) {
    for (HWND hwnd = ::FindWindowExW(nullptr, nullptr, class_name, nullptr); hwnd != nullptr;
         hwnd = ::FindWindowExW(nullptr, hwnd, class_name, nullptr)) {
      if (thread != 0 && (::GetWindowThreadProcessId(hwnd, nullptr) != thread ||
                          !::IsWindowVisible(hwnd))) {
        continue;
      }
      return hwnd;
    }
    ::Sleep(100);
  }
  return nullptr;
}

// What the notification area sends with NOTIFYICON_VERSION_4: the event in the low word of
// lParam, the icon's id in the high word, the anchor point in wParam.
void SendEvent(HWND tray, UINT event) {
  ::PostMessageW(tray, kIconMessage, MAKEWPARAM(20, 20), MAKELPARAM(event, kIconId));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 3;
  std::wstring command = argv[1];
  HWND tray = WaitForWindow(kClassName, 0, 300);
  if (tray == nullptr) return 1;
  if (command == L"find") return 0;
  if (command == L"click") {
    SendEvent(tray, NIN_SELECT);
    return 0;
  }
  if (command == L"notification") {
    SendEvent(tray, NIN_BALLOONUSERCLICK);
    return 0;
  }
  if (command == L"explorer") {
    ::PostMessageW(tray, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    return 0;
  }
  if (command == L"menu" && argc >= 3) {
    int item = std::wcstol(argv[2], nullptr, 10);
    if (item < 1) return 3;
    SendEvent(tray, WM_CONTEXTMENU);
    // The popup menu: a window of the system's menu class on the tray's thread.
    HWND menu = WaitForWindow(L"#32768", ::GetWindowThreadProcessId(tray, nullptr), 300);
    if (menu == nullptr) return 2;
    // The menu's own keys: down to the item (separators are skipped), then Enter.
    for (int i = 0; i < item; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    return 0;
  }
  return 3;
}
