#pragma once
// Which system this build is for: for the few conventions of texts and the command line that
// differ between the systems without a call to them ("/?" asks for help on Windows).

namespace zandrel::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace zandrel::platform
