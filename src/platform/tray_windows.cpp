// windows.h first: the shell's header builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/tray.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace {

// The hidden window's class; the tests find the window by it.
constexpr const wchar_t* kClassName = L"ZandrelTray";
// What the notification area sends about the icon (NOTIFYICON_VERSION_4: the event in the low
// word of lParam, the anchor point in wParam).
constexpr UINT kIconMessage = WM_APP + 1;
// Show() and Notify() from other threads: the window takes what they left.
constexpr UINT kUpdateMessage = WM_APP + 2;
// The destructor: the window goes (and a menu that is open with it).
constexpr UINT kCloseMessage = WM_APP + 3;
constexpr UINT kIconId = 1;
// The program's icon: group 1 of its resources (packaging/windows/zandrel.rc.in).
constexpr WORD kIconResource = 1;

enum Command : UINT { kOpen = 1, kSyncNow, kPause, kQuit };

// Badge colours of the running and the failed look (red, green, blue).
constexpr uint32_t kRunningBadge = 0x2F80ED;
constexpr uint32_t kFailedBadge = 0xD93025;

template <size_t N>
void CopyText(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = win::Widen(text);
  if (wide.size() >= N) {
    wide.resize(N - 1);
    // Never half of a surrogate pair at the end.
    if (IS_HIGH_SURROGATE(wide.back())) wide.pop_back();
  }
  std::wmemcpy(field, wide.c_str(), wide.size() + 1);
}

// The file of ZANDREL_TRAY_LOG, one line per entry.
class TrayLog {
 public:
  TrayLog() {
    if (auto path = GetEnv(kTrayLogVariable); path && !path->empty()) path_ = *path;
  }
  void Write(const std::string& line) const {
    if (!path_.empty()) (void)AppendToFile(path_, line + "\n");
  }

 private:
  std::string path_;
};

HICON LoadAppIcon(int size) {
  auto* icon =
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                      IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon != nullptr) return icon;
  // A build without the resource: the system's program icon (shared: copied, so that every
  // icon of ours can be destroyed alike).
  return ::CopyIcon(::LoadIconW(nullptr, IDI_APPLICATION));
}

// The pixels of `icon` as straight-alpha BGRA, top row first; empty when they cannot be had.
std::vector<uint32_t> IconPixels(HICON icon, int size) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  bool ok = info.hbmColor != nullptr &&
            ::GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &bi, DIB_RGB_COLORS) == size;
  bool has_alpha =
      ok && std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p >> 24) != 0; });
  if (ok && !has_alpha) {
    // An icon without an alpha channel: its mask says what is transparent (white).
    std::vector<uint32_t> mask(pixels.size());
    if (::GetDIBits(screen, info.hbmMask, 0, size, mask.data(), &bi, DIB_RGB_COLORS) == size) {
      for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (pixels[i] & 0xFFFFFFu) | ((mask[i] & 0xFFFFFFu) != 0 ? 0u : 0xFF000000u);
      }
    } else {
      ok = false;
    }
  }
  ::ReleaseDC(nullptr, screen);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  if (!ok) pixels.clear();
  return pixels;
}

// Paints `color` (0xRRGGBB) over the pixel at `coverage` (0 to 1), straight alpha.
void Blend(uint32_t& pixel, uint32_t color, double coverage) {
  if (coverage <= 0) return;
  double sa = std::min(coverage, 1.0);
  double da = (pixel >> 24) / 255.0;
  double oa = sa + da * (1 - sa);
  auto channel = [&](int shift) {
    double s = (color >> shift) & 0xFF;
    double d = (pixel >> shift) & 0xFF;
    return static_cast<uint32_t>(std::lround((s * sa + d * da * (1 - sa)) / oa)) & 0xFF;
  };
  pixel = (static_cast<uint32_t>(std::lround(oa * 255)) << 24) | (channel(16) << 16) |
          (channel(8) << 8) | channel(0);
}

// The program's icon with a round badge of `color` at its lower right, in a white ring; the
// icon itself (a copy) when the pixels cannot be had.
HICON BadgedIcon(HICON base, int size, uint32_t color) {
  std::vector<uint32_t> pixels = IconPixels(base, size);
  if (pixels.empty()) return ::CopyIcon(base);
  double radius = size * 0.30;
  double ring = std::max(1.0, size / 16.0);
  double center = size - radius - 0.5;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double distance = std::hypot(x - center, y - center);
      uint32_t& pixel = pixels[static_cast<size_t>(y) * size + x];
      Blend(pixel, 0xFFFFFF, radius + 0.5 - distance);
      Blend(pixel, color, radius - ring + 0.5 - distance);
    }
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color_bitmap = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                            DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color_bitmap == nullptr) return ::CopyIcon(base);
  std::copy(pixels.begin(), pixels.end(), static_cast<uint32_t*>(bits));
  // With 32-bit colour the alpha channel decides; the mask only has to be there.
  std::vector<uint8_t> mask_bits(static_cast<size_t>((size + 15) / 16 * 2) * size, 0);
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, mask_bits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color_bitmap;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(color_bitmap);
  if (mask != nullptr) ::DeleteObject(mask);
  return icon != nullptr ? icon : ::CopyIcon(base);
}

}  // namespace

struct Tray::Impl {
  struct Notice {
    std::string title;
    std::string body;
    bool failure = false;
    std::string route;
  };

  TrayActions actions;
  TrayLog log;
  std::thread thread;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> shown{false};

  std::mutex mutex;  // guards the two below
  std::vector<TrayLook> pending_looks;
  std::vector<Notice> pending_notices;

  // The tray thread's own.
  UINT taskbar_created = 0;
  TrayLook look = TrayLook::kIdle;
  HICON icons[3] = {nullptr, nullptr, nullptr};  // idle (and paused), running, failed
  HICON large_icon = nullptr;
  // Where a click on the notification shown last leads.
  std::optional<std::string> notice_route;
  bool closing = false;

  ~Impl() {
    for (HICON icon : icons) {
      if (icon != nullptr) ::DestroyIcon(icon);
    }
    if (large_icon != nullptr) ::DestroyIcon(large_icon);
  }

  HICON IconOf(TrayLook l) const {
    switch (l) {
      case TrayLook::kRunning:
        return icons[1];
      case TrayLook::kFailed:
        return icons[2];
      default:
        return icons[0];
    }
  }

  NOTIFYICONDATAW Data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window.load();
    data.uID = kIconId;
    return data;
  }

  void Run(std::promise<void>& ready) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::Proc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);  // fails harmlessly when an earlier tray registered it
    int small = ::GetSystemMetrics(SM_CXSMICON);
    icons[0] = LoadAppIcon(small);
    icons[1] = BadgedIcon(icons[0], small, kRunningBadge);
    icons[2] = BadgedIcon(icons[0], small, kFailedBadge);
    large_icon = LoadAppIcon(::GetSystemMetrics(SM_CXICON));
    taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: only top-level windows hear that
    // Explorer started again.
    HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"zandrel", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, this);
    if (hwnd == nullptr) {
      log.Write("not added: no window");
      ready.set_value();
      return;
    }
    // Also when this program runs with higher rights than Explorer.
    ::ChangeWindowMessageFilterEx(hwnd, taskbar_created, MSGFLT_ALLOW, nullptr);
    Add();
    ready.set_value();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  void Add() {
    NOTIFYICONDATAW data = Data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = IconOf(look);
    CopyText(data.szTip, TrayTooltip(look));
    bool added = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (added) {
      data.uVersion = NOTIFYICON_VERSION_4;
      ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    shown = added;
    log.Write(added ? std::string("added: ") + TrayTooltip(look)
                    : "not added: no notification area");
  }

  void Update() {
    std::vector<TrayLook> looks;
    std::vector<Notice> notices;
    {
      std::lock_guard lock(mutex);
      looks.swap(pending_looks);
      notices.swap(pending_notices);
    }
    // Each in turn: a short run still shows as one.
    for (TrayLook next : looks) {
      if (next == look) continue;
      look = next;
      NOTIFYICONDATAW data = Data();
      data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
      data.hIcon = IconOf(look);
      CopyText(data.szTip, TrayTooltip(look));
      if (shown) ::Shell_NotifyIconW(NIM_MODIFY, &data);
      log.Write(std::string("tooltip: ") + TrayTooltip(look));
    }
    for (const auto& notice : notices) Balloon(notice);
  }

  void Balloon(const Notice& notice) {
    NOTIFYICONDATAW data = Data();
    data.uFlags = NIF_INFO;
    CopyText(data.szInfoTitle, notice.title);
    CopyText(data.szInfo, notice.body);
    data.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
    if (notice.failure) {
      data.dwInfoFlags |= NIIF_ERROR;
    } else if (large_icon != nullptr) {
      data.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
      data.hBalloonIcon = large_icon;
    } else {
      data.dwInfoFlags |= NIIF_INFO;
    }
    bool ok = shown && ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    if (ok) notice_route = notice.route;
    log.Write(std::string(ok ? "notification: " : "notification not shown: ") + notice.title +
              " | " + notice.body + (notice.route.empty() ? "" : " | " + notice.route));
  }

  void ShowMenu(int x, int y) {
    bool paused = actions.paused && actions.paused();
    HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING, kOpen, win::Widen(kTrayOpen).c_str());
    ::SetMenuDefaultItem(menu, kOpen, FALSE);
    ::AppendMenuW(menu, MF_STRING, kSyncNow, win::Widen(kTraySyncNow).c_str());
    ::AppendMenuW(menu, MF_STRING | (paused ? MF_CHECKED : MF_UNCHECKED), kPause,
                  win::Widen(kTrayPause).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kQuit, win::Widen(kTrayQuit).c_str());
    log.Write(std::string("menu: ") + kTrayOpen + " | " + kTraySyncNow + " | " +
              (paused ? "[x] " : "[ ] ") + kTrayPause + " | " + kTrayQuit);
    HWND hwnd = window.load();
    // Without this the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(hwnd);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                 (::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    auto chosen = static_cast<UINT>(::TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr));
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (closing) return;
    switch (chosen) {
      case kOpen:
        log.Write(std::string("chosen: ") + kTrayOpen);
        if (actions.open) actions.open();
        break;
      case kSyncNow:
        log.Write(std::string("chosen: ") + kTraySyncNow);
        if (actions.sync_now) actions.sync_now();
        break;
      case kPause:
        log.Write(std::string("chosen: ") + kTrayPause);
        if (actions.set_paused) actions.set_paused(!paused);
        break;
      case kQuit:
        log.Write(std::string("chosen: ") + kTrayQuit);
        if (actions.quit) actions.quit();
        break;
      default:
        break;
    }
  }

  LRESULT Handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created && taskbar_created != 0) {
      // Explorer started (again): the icon is added anew. Whatever is left of the old one goes
      // first, or the notification area would refuse the same icon twice.
      NOTIFYICONDATAW data = Data();
      ::Shell_NotifyIconW(NIM_DELETE, &data);
      Add();
      return 0;
    }
    switch (message) {
      case kIconMessage:
        switch (LOWORD(lparam)) {
          case WM_CONTEXTMENU:
            ShowMenu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
            return 0;
          case NIN_SELECT:
          case NIN_KEYSELECT:
            log.Write("clicked");
            if (actions.open) actions.open();
            return 0;
          case NIN_BALLOONUSERCLICK:
            // Also after the balloon timed out: Windows keeps the notification for a while.
            if (notice_route) {
              log.Write("notification clicked: " + *notice_route);
              if (actions.open_route) actions.open_route(*notice_route);
            }
            return 0;
          default:
            return 0;
        }
      case kUpdateMessage:
        Update();
        return 0;
      case WM_ENDSESSION:
        // Signing out or shutting down: a GUI program hears it here, not from a console.
        if (wparam != FALSE) {
          log.Write("session ends");
          if (actions.quit) actions.quit();
        }
        return 0;
      case kCloseMessage:
        closing = true;
        // A menu that is open ends first; its loop returns once the window is gone.
        ::EndMenu();
        ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY: {
        NOTIFYICONDATAW data = Data();
        if (shown) ::Shell_NotifyIconW(NIM_DELETE, &data);
        shown = false;
        log.Write("removed");
        ::PostQuitMessage(0);
        return 0;
      }
      default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window = hwnd;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return self->Handle(hwnd, message, wparam, lparam);
  }
};

Tray::Tray(TrayActions actions) : impl_(std::make_unique<Impl>()) {
  impl_->actions = std::move(actions);
  std::promise<void> ready;
  auto started = ready.get_future();
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, &ready] { impl->Run(ready); });
  started.wait();
}

Tray::~Tray() {
  if (HWND hwnd = impl_->window.load(); hwnd != nullptr) ::PostMessageW(hwnd, kCloseMessage, 0, 0);
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool Tray::Shown() const { return impl_->shown; }

void Tray::Record(const std::string& line) { impl_->log.Write(line); }

void Tray::Show(TrayLook look) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pending_looks.push_back(look);
  }
  if (HWND hwnd = impl_->window.load(); hwnd != nullptr) {
    ::PostMessageW(hwnd, kUpdateMessage, 0, 0);
  }
}

void Tray::Notify(const std::string& title, const std::string& body, bool failure,
                  const std::string& route) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pending_notices.push_back({title, body, failure, route});
  }
  if (HWND hwnd = impl_->window.load(); hwnd != nullptr) {
    ::PostMessageW(hwnd, kUpdateMessage, 0, 0);
  }
}

}  // namespace zandrel::platform
