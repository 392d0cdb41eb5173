#include "platform/app_window.h"

#include <gtest/gtest.h>

namespace zandrel::platform {
namespace {

TEST(AppWindow, ArgumentsOpenTheAddressAsAnAppOfItsOwnProfile) {
  auto args = AppWindowArgs("http://127.0.0.1:4000/?code=abc", "C:\\Users\\Zoë R\\zandrel\\window",
                            1024, 768);
  ASSERT_GE(args.size(), 4u);
  // Each a single argument: the starter quotes them, so blanks in the profile path are kept.
  EXPECT_EQ(args[0], "--app=http://127.0.0.1:4000/?code=abc");
  EXPECT_EQ(args[1], "--user-data-dir=C:\\Users\\Zoë R\\zandrel\\window");
  EXPECT_EQ(args[2], "--window-size=1024,768");
  EXPECT_NE(std::find(args.begin(), args.end(), "--no-first-run"), args.end());
}

}  // namespace
}  // namespace zandrel::platform
