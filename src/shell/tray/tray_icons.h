#pragma once
// The tray's icons, drawn at build time (icons/draw_tray_icons.cpp): each as its PNG file
// and as the pixels a StatusNotifierItem hands a tray host that cannot read the file.

#include <cstddef>

namespace zandrel::shell {

inline constexpr int kTrayIconSize = 64;

struct TrayIcon {
  // The file's name without ".png", which is also the icon's name for the tray host.
  const char* name;
  const unsigned char* png;
  size_t png_size;
  // kTrayIconSize squared pixels, ARGB32 in network byte order, not premultiplied.
  const unsigned char* pixels;
};

enum TrayIconIndex : size_t {
  kTrayIconIdle,
  kTrayIconRunning,
  kTrayIconFailed,
  kTrayIconPaused,
  kTrayIconCount,
};

extern const TrayIcon kTrayIcons[kTrayIconCount];

}  // namespace zandrel::shell
