/*
 * Pins down where the game's Documents folder is looked for, how the paths below it are built, and
 * which outside names are accepted. The lookup tests set up a throwaway home, write the desktop or
 * Steam files a user might have, and compare the resulting path as a string. The name tests are
 * tables that mostly compare whole error texts, so rewording a message breaks them. The parser
 * tests near the end pass text straight to the platform functions and need no files. Whatever
 * relies on HOME and slash paths is left out on Windows, while the name checks run everywhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "acc/folders.h"
#include "platform/documents.h"
#include "support/fixtures.h"

namespace zandrel::acc {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

#ifndef _WIN32
// Starts with a slash because it is appended directly to a Documents folder held as a string.
constexpr char kGame[] = "/Assetto Corsa Competizione";

// A fake home with no desktop or Steam configuration; every lookup starts from it.
class FakeHome {
 public:
  // The three nullopt variables could otherwise leak in from the machine running the tests and
  // redirect the lookup away from the temporary home.
  FakeHome()
      : home_("HOME", dir_.path().string()),
        documents_("XDG_DOCUMENTS_DIR", std::nullopt),
        config_("XDG_CONFIG_HOME", std::nullopt),
        steam_("STEAM_DIR", std::nullopt) {}

  std::string path() const { return dir_.path().string(); }
  fs::path operator/(std::string_view name) const { return dir_ / name; }

  // Makes ACC's Proton prefix in the library; returns the Documents folder inside it.
  static fs::path MakePrefix(const fs::path& library, const char* steamapps = "steamapps",
                             const char* documents = "Documents") {
    fs::path prefix = library / steamapps / "compatdata/805550";
    // The Documents folder lies five levels below the prefix; lock_of in
    // TheMostRecentlyUsedPrefixWins climbs the same five levels, so the two must change together.
    fs::path folder = prefix / "pfx/drive_c/users/steamuser" / documents;
    fs::create_directories(folder);
    // The lock file is empty because only its modification time is used, to rank prefixes by last
    // use.
    WriteFile(prefix / "pfx.lock", "");
    return folder;
  }

 private:
  // Must stay declared before the environment members: members are initialised in declaration
  // order and home_ reads this folder's path. Destruction runs in reverse, so the variables are
  // released before the folder goes.
  TempDir dir_;
  ScopedEnv home_, documents_, config_, steam_;
};

TEST(FoldersTest, DefaultsUnderTheDocumentsFolder) {
  FakeHome home;
  std::string base = home.path() + "/Documents" + kGame;
  // Empty strings mean no override, so the base comes from detection, which finds nothing
  // configured and falls back to Documents in the home.
  Folders folders = NewAccFolders("", "");
  EXPECT_EQ(folders.GetBaseFolder(), base);
  EXPECT_EQ(folders.GetLiveryFolder(), base + "/Customs/Liveries");
  EXPECT_EQ(folders.GetCarsFolder(), base + "/Customs/Cars");
  // The caller passes the bare name, and the ".json" ending is added by the method.
  EXPECT_EQ(folders.GetConfigJsonPath("menuSettings"), base + "/Config/menuSettings.json");
}

TEST(FoldersTest, Overrides) {
  FakeHome home;
  std::string base = home.path() + "/Documents" + kGame;
  struct Case {
    std::string documents, liveries;
    std::string want_base, want_liveries, want_cars;
  };
  // A documents override replaces the whole base, including the game's own folder name:
  // "/games/acc" gives "/games/acc/Customs/Cars" with nothing inserted between.
  const Case cases[] = {
      // The livery override never moves the cars folder.
      {"", "/srv/liveries", base, "/srv/liveries", base + "/Customs/Cars"},
      {"/games/acc", "", "/games/acc", "/games/acc/Customs/Liveries", "/games/acc/Customs/Cars"},
      // Taken as given: a trailing separator doubles.
      {"/games/acc/", "", "/games/acc/", "/games/acc//Customs/Liveries",
       "/games/acc//Customs/Cars"},
      // A backslash is an ordinary character of a Linux file name.
      {"/games/a\\b", "", "/games/a\\b", "/games/a\\b/Customs/Liveries",
       "/games/a\\b/Customs/Cars"},
  };
  for (const auto& c : cases) {
    Folders folders = NewAccFolders(c.documents, c.liveries);
    EXPECT_EQ(folders.GetBaseFolder(), c.want_base) << c.documents;
    EXPECT_EQ(folders.GetLiveryFolder(), c.want_liveries) << c.documents;
    EXPECT_EQ(folders.GetCarsFolder(), c.want_cars) << c.documents;
  }
}

TEST(FoldersTest, GetPathForFileNameJoinsWithSlash) {
  EXPECT_EQ(GetPathForFileName("/a/Customs/Liveries/my livery", "decals_1.dds"),
            "/a/Customs/Liveries/my livery/decals_1.dds");
  EXPECT_EQ(GetPathForFileName("/a/b", "back\\slash"), "/a/b/back\\slash");
}

#endif  // _WIN32

// The checks of names from outside hold on every system.
TEST(FoldersTest, CheckPlainNameRefusesAnythingButOneName) {
  // The NUL case needs its explicit length of 3; built from the literal alone, the string would
  // end at the NUL and become the ordinary name "a".
  const std::string refused[] = {
      "",       ".", "..", "../evil", "a/b", "/etc", "..\\..\\x", "a\\b", std::string("a\0b", 3),
      "folder/"};
  for (const auto& name : refused) {
    auto checked = CheckPlainName(name, "file");
    // A fatal assertion, because reading error() from a result that holds no error is undefined
    // behaviour.
    ASSERT_FALSE(checked) << name;
    EXPECT_TRUE(checked.error().message.starts_with("Refused file name \"")) << name;
  }
  // This name has both a parent reference and a slash, and the separator is what gets reported.
  // The second argument only supplies the word "folder" in the message.
  EXPECT_EQ(CheckPlainName("../evil", "folder").error().message,
            "Refused folder name \"../evil\": holds a path separator");
  EXPECT_EQ(CheckPlainName(std::string("a\0b", 3), "file").error().message,
            "Refused file name \"a\\x00b\": holds a NUL byte");
  EXPECT_EQ(CheckPlainName("..", "folder").error().message,
            "Refused folder name \"..\": not a name");
  // Leading dots and spaces are fine here. CheckReleaseFileName is stricter about dots: it refuses
  // a name with ".." anywhere in it, so it would reject "..x".
  for (const char* name : {"decals_1.dds", "..x", "My Livery (2)", "ümlaut.json", ".hidden",
                           " leading space", "a.b c.dds", "[team] #1 & co, 50% + 'x'"}) {
    EXPECT_TRUE(CheckPlainName(name, "file")) << name;
  }
}

// Names that Windows takes for something else than a file of that name are refused on every
// system, with the rule they break.
TEST(FoldersTest, CheckPlainNameRefusesWhatWindowsWouldMisread) {
  struct Case {
    std::string name;
    std::string reason;
  };
  const std::string reserved = "which Windows does not allow in names";
  const std::string device = "a device name on Windows";
  // The ending is judged by the very last character: "decals.png. . " is reported for its space,
  // not its dots. Device names match in any letter case, on the part before the first dot with
  // spaces before that dot ignored, so "aux.tar.gz" counts as "aux" and "prn .txt" as "prn". The
  // bytes c2 b9 are a superscript one, which counts as a port digit.
  const Case cases[] = {
      // An alternate data stream of another file or folder on NTFS.
      {"decals.png:stream", "holds ':', " + reserved},
      {"acc:stream", "holds ':', " + reserved},
      {"C:evil", "holds ':', " + reserved},
      {"a*b", "holds '*', " + reserved},
      {"what?", "holds '?', " + reserved},
      {"<x>", "holds '<', " + reserved},
      {"x>y", "holds '>', " + reserved},
      {"pipe|d", "holds '|', " + reserved},
      {"say \"hi\"", "holds '\"', " + reserved},
      // Windows drops a last dot or space: "evil." is "evil", "..." the folder itself.
      {"evil.", "ends with a dot, which Windows drops"},
      {"...", "ends with a dot, which Windows drops"},
      {"evil ", "ends with a space, which Windows drops"},
      {".. ", "ends with a space, which Windows drops"},
      {". ", "ends with a space, which Windows drops"},
      {"decals.png. . ", "ends with a space, which Windows drops"},
      {"CON", device},
      {"nul", device},
      {"Aux.dds", device},
      {"aux.tar.gz", device},
      {"com1.json", device},
      {"COM0", device},
      {"LPT9", device},
      {"lpt\xc2\xb9.dds", device},
      {"prn .txt", device},
      {"CONIN$", device},
      {"conout$.x", device},
  };
  for (const auto& c : cases) {
    auto checked = CheckPlainName(c.name, "file");
    ASSERT_FALSE(checked) << c.name;
    // The name is expected back unescaped, even with quotes inside it, since none of these names
    // holds a control character.
    EXPECT_EQ(checked.error().message, "Refused file name \"" + c.name + "\": " + c.reason);
  }
  // Names that only look like a device's.
  for (const char* name : {"console.json", "com10", "lpt", "COM", "con_x.dds", "nul_", "xaux",
                           "com\xc2\xb4", "auxiliary.png", "connect.ini"}) {
    // A port name needs exactly one digit, so "com10", "lpt" and "COM" pass. The bytes c2 b4 are
    // an acute accent, which directly follows the superscript three in Unicode and is no digit.
    EXPECT_TRUE(CheckPlainName(name, "folder")) << name;
  }
}

TEST(FoldersTest, FoldedNameIsOneEntryOnACaseBlindFileSystem) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Trailing dots and spaces are stripped repeatedly, so "evil. ." folds like "evil", while a
  // leading dot and an inner space still count. Case folding has to reach beyond ASCII for the
  // umlaut row.
  const Case cases[] = {
      {"Decals.PNG", "decals.png", true},
      {"acc_same", "ACC_SAME", true},
      {"evil.", "evil", true},
      {"evil ", "evil", true},
      {"evil. .", "EVIL", true},
      {"\xc3\x9cmlaut", "\xc3\xbcmlaut", true},  // Ümlaut, ümlaut
      {"decals.png", "decals_1.png", false},
      {".hidden", "hidden", false},
      {"a b", "ab", false},
  };
  for (const auto& c : cases) {
    // Only equality is compared, so the folded form itself may change without breaking this test.
    EXPECT_EQ(FoldedName(c.a) == FoldedName(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(FoldersTest, CheckPlainNameRefusesWhatATerminalWouldActOn) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"red\x1b[31m", "Refused file name \"red\\x1b[31m\": holds the control character \\x1b"},
      {"bell\a", "Refused file name \"bell\\x07\": holds the control character \\x07"},
      {"two\nlines", "Refused file name \"two\\x0alines\": holds the control character \\x0a"},
      {"cr\r", "Refused file name \"cr\\x0d\": holds the control character \\x0d"},
      {"tab\tname", "Refused file name \"tab\\x09name\": holds the control character \\x09"},
      {"del\x7f", "Refused file name \"del\\x7f\": holds the control character \\x7f"},
      {"csi\xc2\x9b"
       "31m",
       "Refused file name \"csi\\u009b31m\": holds the control character \\u009b"},
      {"evil\xe2\x80\xaegpj.dds",
       "Refused file name \"evil\\u202egpj.dds\": holds the control character \\u202e"},
      {"\xe2\x80\xaa"
       "embed",
       "Refused file name \"\\u202aembed\": holds the control character \\u202a"},
      {"iso\xe2\x81\xa6late\xe2\x81\xa9",
       "Refused file name \"iso\\u2066late\\u2069\": holds the control character \\u2066"},
  };
  for (const auto& c : cases) {
    auto checked = CheckPlainName(c.name, "file");
    // Prints the expected message instead of the name, which would send raw control characters to
    // the terminal.
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().message, c.message);
  }
  // Neighbours of the refused characters are ordinary text: U+00A0, U+200E (a mark, not an
  // override), U+2029, U+206A.
  for (const char* name :
       {"no\xc2\xa0"
        "break",
        "mark\xe2\x80\x8e", "para\xe2\x80\xa9", "x\xe2\x81\xaa", "\xe6\x97\xa5\xe6\x9c\xac"}) {
    // These names fix the edges of the refused ranges: U+00A0 comes right after the control
    // U+009F, U+2029 right before U+202A, and U+206A right after U+2069.
    EXPECT_TRUE(CheckPlainName(name, "folder")) << name;
  }
}

#ifndef _WIN32
TEST(DetectBaseFolderTest, NothingConfiguredGivesHomeDocuments) {
  FakeHome home;
  EXPECT_EQ(DetectBaseFolder(), home.path() + "/Documents" + kGame);
}

TEST(DetectBaseFolderTest, UserDirsNameTheDocumentsFolder) {
  FakeHome home;
  // With XDG_CONFIG_HOME unset the file is read from .config in the home. Dokumente is never
  // created, so the entry is used without the folder having to exist.
  WriteFile(home / ".config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DetectBaseFolder(), home.path() + "/Dokumente" + kGame);

  // XDG_CONFIG_HOME moves the file.
  WriteFile(home / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n");
  // The earlier file in .config still names Dokumente, so this result shows that the moved file is
  // read in its place.
  ScopedEnv config("XDG_CONFIG_HOME", (home / "cfg").string());
  EXPECT_EQ(DetectBaseFolder(), std::string("/data/docs") + kGame);
}

TEST(DetectBaseFolderTest, ProtonPrefixInASteamLibrary) {
  FakeHome home;
  // Steam's root lists a second library; only that one holds ACC's prefix.
  fs::path root = home / ".local/share/Steam";
  // Lies outside the usual Steam locations, so it can be found only through the library list
  // written below.
  fs::path library = home / "games/SteamLibrary";
  // Entry "0" also has a nested "apps" block whose numeric key must not be taken for a library.
  WriteFile(root / "steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() +
                "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"0\"\n\t\t}\n\t}\n"
                "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                library.string() + "\"\n\t\t\"label\"\t\t\"\"\n\t}\n}\n");
  fs::path documents = FakeHome::MakePrefix(library);
  // user-dirs.dirs comes after the prefix.
  WriteFile(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DetectBaseFolder(), documents.string() + kGame);

  // XDG_DOCUMENTS_DIR from the environment comes first when absolute, and is ignored when not.
  {
    ScopedEnv env("XDG_DOCUMENTS_DIR", "/elsewhere/Docs");
    EXPECT_EQ(DetectBaseFolder(), std::string("/elsewhere/Docs") + kGame);
  }
  // The relative value is skipped and the search continues with the Steam prefix, ahead of
  // user-dirs.dirs and the plain Documents fallback.
  ScopedEnv relative("XDG_DOCUMENTS_DIR", "Docs");
  EXPECT_EQ(DetectBaseFolder(), documents.string() + kGame);
}

TEST(DetectBaseFolderTest, OldProtonAndOldSteamLayouts) {
  FakeHome home;
  // A symlinked ~/.steam/steam with the old vdf format and the old "SteamApps" spelling; a prefix
  // made by an old Proton with "My Documents".
  fs::path root = home / ".steam/root-real";
  fs::path library = home / "old-lib";
  fs::create_directories(home / ".steam");
  // In the old format a numeric key holds the path directly, beside unrelated keys such as
  // "ContentStatsID" that must be passed over.
  WriteFile(root / "SteamApps/libraryfolders.vdf",
            "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1546300800\"\n"
            "\t\"ContentStatsID\"\t\t\"-123\"\n\t\"1\"\t\t\"" +
                library.string() + "\"\n}\n");
  // The real folder has a made-up name, so the lookup can reach it only through this link.
  fs::create_directory_symlink(root, home / ".steam/steam");
  fs::path documents = FakeHome::MakePrefix(library, "SteamApps", "My Documents");
  EXPECT_EQ(DetectBaseFolder(), documents.string() + kGame);
}

TEST(DetectBaseFolderTest, TheMostRecentlyUsedPrefixWins) {
  FakeHome home;
  fs::path flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  fs::path custom = home / "custom-steam";
  fs::create_directories(flatpak / "steamapps");
  fs::path older = FakeHome::MakePrefix(flatpak);
  fs::path newer = FakeHome::MakePrefix(custom);
  ScopedEnv steam("STEAM_DIR", custom.string());
  auto lock_of = [](const fs::path& documents) {
    return documents.parent_path().parent_path().parent_path().parent_path().parent_path() /
           "pfx.lock";
  };
  auto now = fs::file_time_type::clock::now();
  // Times are set explicitly because both locks were written moments apart and could otherwise tie
  // or depend on creation order.
  fs::last_write_time(lock_of(older), now - std::chrono::hours(48));
  fs::last_write_time(lock_of(newer), now - std::chrono::hours(1));
  EXPECT_EQ(DetectBaseFolder(), newer.string() + kGame);
  // Swapping the order, now against one hour ago, proves that time decides and not STEAM_DIR or
  // the search order.
  fs::last_write_time(lock_of(older), now);
  EXPECT_EQ(DetectBaseFolder(), older.string() + kGame);
}

TEST(SteamLibrariesTest, ParseLibraryFoldersFormats) {
  struct Case {
    const char* name;
    std::string vdf;
    std::vector<std::string> want;
  };
  // Keys match in any letter case, and the "1" inside "apps" is no library. Escapes are undone, so
  // \" yields a quote and a doubled backslash a single one. Text cut off before its closing braces
  // still gives the paths read so far, while a different root key gives none.
  const Case cases[] = {
      {"new",
       R"("libraryfolders" { "0" { "path" "/a" "apps" { "1" "2" } } "1" { "PATH" "/b c" } })",
       {"/a", "/b c"}},
      {"old",
       R"("LibraryFolders" { "TimeNextStatsReport" "1" "ContentStatsID" "2" "1" "/x" "2" "/y" })",
       {"/x", "/y"}},
      {"escapes and comments",
       "// comment\n\"libraryfolders\" { \"1\" \"/q\\\"uote\\\\d\" }",
       {"/q\"uote\\d"}},
      {"other root", R"("config" { "1" "/x" })", {}},
      {"truncated", R"("libraryfolders" { "0" { "path" "/a")", {"/a"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ParseLibraryFolders(c.vdf), c.want) << c.name;
  }
}

TEST(UserDirsTest, ParseDocumentsEntry) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // $HOME is replaced by the home passed in, here "/home/u", and the final newline is optional. A
  // commented line, a relative path or a missing closing quote counts as no entry.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/u/Docs"},
      {"  XDG_DOCUMENTS_DIR=\"/abs/My \\\"Docs\\\"\"", "/abs/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/u"},
      {"# XDG_DOCUMENTS_DIR=\"/commented\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/unterminated", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ParseUserDirsDocuments(c.text, "/home/u"), c.want) << c.text;
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace zandrel::acc
