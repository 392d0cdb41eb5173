// Paths as the terminal, the log and --json show them: the system's own form, whatever form
// the program keeps them in.
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace zandrel {
namespace {

struct DisplayCase {
  const char* path;
  const char* shown;
};

TEST(DisplayPathTest, ShowsPathsInTheSystemsForm) {
#ifdef _WIN32
  const DisplayCase cases[] = {
      // As the program keeps them ("/"), as Windows gave them, and mixed.
      {"C:/users/Zoë/Documents/Assetto Corsa Competizione",
       "C:\\users\\Zoë\\Documents\\Assetto Corsa Competizione"},
      {"C:\\Users\\Ann\\AppData\\Local\\zandrel\\settings.ini",
       "C:\\Users\\Ann\\AppData\\Local\\zandrel\\settings.ini"},
      {"C:/Docs\\Customs/Liveries\\Team_1/decals.png",
       "C:\\Docs\\Customs\\Liveries\\Team_1\\decals.png"},
      {"Customs/Liveries", "Customs\\Liveries"},
      // The long-path form that the file functions take is no part of what a user reads.
      {"\\\\?\\C:\\Games\\very\\deep\\folder", "C:\\Games\\very\\deep\\folder"},
      {"\\\\?\\UNC\\server\\share\\Liveries", "\\\\server\\share\\Liveries"},
      {"\\\\server\\share/Liveries", "\\\\server\\share\\Liveries"},
      {"", ""},
  };
#else
  const DisplayCase cases[] = {
      {"/home/ann/Documents/Assetto Corsa Competizione",
       "/home/ann/Documents/Assetto Corsa Competizione"},
      // A backslash is an ordinary character of a Linux name.
      {"/tmp/a\\b/c.json", "/tmp/a\\b/c.json"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"Customs/Liveries", "Customs/Liveries"},
      {"", ""},
  };
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(platform::DisplayPath(c.path), c.shown) << c.path;
  }
}

}  // namespace
}  // namespace zandrel
