/*
 * Runs the evaluation of liveries on real files in temporary folders and checks which status each
 * file, livery and run ends with. A test lays out folders on disk, lists files with a URL and an
 * MD5, and hands both to the fixture's Evaluate, which returns the items in list order; the file
 * statuses then decide the livery's. Take-over choices and the cancel queue are fixture state and
 * have to be set before that call. Progress, stored items and recorded front-end events are read
 * after it. The DDS-only rule is tested on made-up items, without a disk.
 */
#include "sync/evaluator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/paths.h"
#include "support/evaluation_fixture.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"
#include "sync/eval_processor.h"
#include "sync/status_processor.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeFile;
using testing::MakeLivery;
using testing::Md5Hex;
using testing::RecordingFrontend;
using testing::TempDir;
using testing::WriteFile;

using EvaluatorTest = testing::EvaluationFixture;

// Two facts pick the status: whether a URL is listed and whether the file is on disk. Both lead to
// comparing checksums, a URL alone gives "new", a local file alone "removal_pending", and neither
// gives "empty".
TEST_F(EvaluatorTest, FileStatusesByLocalCopy) {
  WriteLivery("liv", "same.dds", "same");
  WriteLivery("liv", "differs.dds", "old");
  // Listed below with a URL but no checksum: nothing can show that the local copy is current, so
  // it comes out as "update_pending" and not as "unchanged".
  WriteLivery("liv", "no-checksum.dds", "x");
  WriteLivery("liv", "withdrawn.png", "x");
  fs::create_directories(fs::path(Liveries()) / "liv/a-folder.dds");
  auto items = Evaluate({MakeLivery(
      1, "liv",
      {MakeFile("same.dds", kUrl, Md5Hex("same")), MakeFile("differs.dds", kUrl, Md5Hex("new")),
       MakeFile("no-checksum.dds", kUrl), MakeFile("missing.dds", kUrl), MakeFile("withdrawn.png"),
       MakeFile("gone.png"), MakeFile("a-folder.dds", kUrl, "abc")})});
  struct Want {
    const char* status;
    const char* message;
  };
  // In the order of the files listed above. The failed row has no message because its text comes
  // from the system; it is only checked for not being empty.
  const Want want[] = {{"unchanged", "Unchanged"},
                       {"update_pending", "Update pending"},
                       {"update_pending", "Update pending"},
                       {"new", "New"},
                       {"removal_pending", "Removal pending"},
                       {"empty", "No file"},
                       {"failed", nullptr}};
  const auto& files = items[0].LiveryFiles;
  // An ASSERT and not an EXPECT, since the loop indexes the wanted rows by the number of files
  // returned.
  ASSERT_EQ(files.size(), std::size(want));
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& listed = items[0].Livery.Files[i];
    EXPECT_EQ(files[i].Name, listed->Id);
    EXPECT_TRUE(files[i].File.SameRecord(listed)) << "each file record is held once";
    EXPECT_EQ(files[i].LocalFilePath, platform::NativePath(Liveries() + "/liv/" + listed->Id));
    EXPECT_EQ(files[i].Status, want[i].status) << listed->Id;
    if (want[i].message) {
      EXPECT_EQ(files[i].StatusMessage, want[i].message) << listed->Id;
    }
  }
  // A folder where a file should be cannot be read for its checksum.
  EXPECT_FALSE(files.back().StatusMessage.empty());
  // One failed file decides for the livery, although it comes last and the files before it hold
  // updates, a new file and a removal.
  EXPECT_EQ(items[0].Status, "Failed");
  EXPECT_EQ(items[0].StatusMessage, "Failed evaluating a-folder.dds");
}

TEST_F(EvaluatorTest, FailedExistenceTestFailsTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reports a path through a plain file as missing, not as an error";
#endif
  // The livery's folder is a plain file, so testing a path inside it fails (not "missing").
  WriteFile(fs::path(Liveries()) / "blocked", "");
  auto items = Evaluate({MakeLivery(1, "blocked", {MakeFile("decals.png", kUrl)})});
  EXPECT_EQ(items[0].LiveryFiles[0].Status, "failed");
  // This is the system's text for ENOTDIR, the error for a path that goes on past a plain file. It
  // is looked for inside the message, so the words around it are free to change.
  EXPECT_NE(items[0].LiveryFiles[0].StatusMessage.find("Not a directory"), std::string::npos)
      << items[0].LiveryFiles[0].StatusMessage;
  EXPECT_EQ(items[0].StatusMessage, "Failed evaluating decals.png");
}

// A folder without our marker was made by hand or by another tool: adopted when the sync
// would only add to it or its files already are the listed ones, a conflict when the sync would
// overwrite or remove a file that differs, unless the user took it over. A "zandrel.txt" that
// is not our marker (cut short, the user's notes, a folder of that name) does not make a
// folder ours.
TEST_F(EvaluatorTest, FoldersThisProgramDidNotMake) {
  // "equal" holds exactly the listed bytes, so the sync would overwrite nothing and the folder is
  // adopted. "differs" has the same file name with other bytes, which makes it a conflict.
  WriteHandMade("equal", "a.dds", "a");
  fs::create_directories(fs::path(Liveries()) / "empty");
  WriteHandMade("differs", "a.dds", "mine");
  WriteHandMade("withdrawn", "a.dds", "a");
  WriteHandMade("taken", "a.dds", "mine");
  WriteHandMade("broken", "a.dds", "mine");
  WriteHandMade("damaged-marker", "a.dds", "mine");
  // Cut off inside the last line: a whole marker ends in "Desktop Client", this one in "Desk".
  // Accepting a mere beginning of the line would make the folder ours and its differing file open
  // to being overwritten.
  WriteHandMade("damaged-marker", "zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desk");
  WriteHandMade("notes", "a.dds", "mine");
  WriteHandMade("notes", "zandrel.txt", "my notes on this livery");
  WriteHandMade("marker-folder", "a.dds", "mine");
  fs::create_directories(fs::path(Liveries()) / "marker-folder" / "zandrel.txt");
  // Livery 5, "taken", has the same file on disk and the same listing as "differs". This id is the
  // reason it ends as "UpdatePending" while the other ends as "Conflict".
  take_over_.Ids = {5};
  auto items = Evaluate({
      MakeLivery(1, "equal", {MakeFile("a.dds", kUrl, Md5Hex("a"))}),
      MakeLivery(2, "empty", {MakeFile("a.dds", kUrl, Md5Hex("a"))}),
      MakeLivery(3, "differs", {MakeFile("a.dds", kUrl, Md5Hex("new")), MakeFile("b.dds", kUrl)}),
      MakeLivery(4, "withdrawn", {MakeFile("a.dds")}),
      MakeLivery(5, "taken", {MakeFile("a.dds", kUrl, Md5Hex("new"))}),
      // A failure says more than the conflict.
      MakeLivery(6, "broken", {MakeFile("a.dds", kUrl, Md5Hex("new")), MakeFile("../x", kUrl)}),
      MakeLivery(7, "damaged-marker", {MakeFile("a.dds", kUrl, Md5Hex("new"))}),
      MakeLivery(8, "not-there", {MakeFile("a.dds", kUrl)}),
      MakeLivery(9, "notes", {MakeFile("a.dds", kUrl, Md5Hex("new"))}),
      MakeLivery(10, "marker-folder", {MakeFile("a.dds", kUrl, Md5Hex("new"))}),
  });
  // The folder goes through NativePath here too, so the expected text has the separators of the
  // system the test runs on.
  auto conflict = [&](const char* folder) {
    return "The folder " + platform::NativePath(Liveries() + "/" + folder) +
           " was not made by Zandrel; its differing files stay until you take it over";
  };
  // One row per livery, in order of their ids. "not-there" has no folder at all, so there is
  // nobody's file to protect and it is simply new.
  std::pair<std::string, std::string> want[] = {
      {"UpdatePending", "Changes detected"},  // only the marker is written
      {"New", "New livery"},
      {"Conflict", conflict("differs")},
      {"Conflict", conflict("withdrawn")},
      {"UpdatePending", "Changes detected"},
      {"Failed", "Failed evaluating ../x"},
      {"Conflict", conflict("damaged-marker")},
      {"New", "New livery"},
      {"Conflict", conflict("notes")},
      {"Conflict", conflict("marker-folder")},
  };
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(std::make_pair(items[i].Status, items[i].StatusMessage), want[i])
        << items[i].Livery.FolderName;
  }
  // The files keep the statuses the sync of a taken-over folder acts on.
  EXPECT_EQ(items[2].LiveryFiles[0].Status, "update_pending");
  // The conflict is a verdict on the livery alone: "b.dds" is still "new", so a later take-over
  // has the file statuses it needs.
  EXPECT_EQ(items[2].LiveryFiles[1].Status, "new");
}

// A folder of ours whose files are all in step still changes when its marker is not the one a
// sync writes now: the readme changed since, to a longer, shorter or same-sized text.
TEST_F(EvaluatorTest, AMarkerOfAnotherReadmeIsAChange) {
  // A marker is the readme, an empty line written as two CRLF pairs, and this line. Without a
  // readme it starts with the CRLF pairs, as in the last case.
  const std::string line = "Downloaded via Zandrel Desktop Client";
  const std::string readme = "Painted by me.";
  struct Case {
    const char* folder;
    std::string marker;
    const char* status;
  };
  // "Painted by me." and "Painted by us." are both 14 characters long, so the two markers have the
  // same size and only a comparison of their bytes tells them apart.
  const Case cases[] = {
      {"current", readme + "\r\n\r\n" + line, "Unchanged"},
      {"shorter", "Painted.\r\n\r\n" + line, "UpdatePending"},
      {"same-size", "Painted by us.\r\n\r\n" + line, "UpdatePending"},
      {"longer", "Painted by me, long ago, with a much longer readme.\r\n\r\n" + line,
       "UpdatePending"},
      {"no-readme", "\r\n\r\n" + line, "UpdatePending"},
  };
  std::vector<api::Livery> liveries;
  for (const auto& c : cases) {
    WriteLivery(c.folder, "a.dds", "a");
    // Written after WriteLivery so that this text is the marker the evaluation finds in the
    // folder.
    WriteFile(fs::path(Liveries()) / c.folder / "zandrel.txt", c.marker);
    api::Livery livery = MakeLivery(static_cast<int64_t>(liveries.size()) + 1, c.folder,
                                    {MakeFile("a.dds", kUrl, Md5Hex("a"))});
    livery.Readme = readme;
    liveries.push_back(std::move(livery));
  }
  auto items = Evaluate(liveries);
  ASSERT_EQ(items.size(), std::size(cases));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].Status, cases[i].status) << cases[i].folder;
    // The file itself is in step in each case, so an "UpdatePending" above can only come from the
    // marker.
    EXPECT_EQ(items[i].LiveryFiles[0].Status, "unchanged") << cases[i].folder;
  }
}

// The checksum cache remembers a current marker so that the next run need not read it; a
// marker rewritten since, to another readme of the same size, is read and seen again.
TEST_F(EvaluatorTest, ARememberedMarkerNeverHidesOneRewrittenSince) {
  const std::string line = "Downloaded via Zandrel Desktop Client";
  const fs::path marker = fs::path(Liveries()) / "liv" / "zandrel.txt";
  WriteLivery("liv", "a.dds", "a");
  WriteFile(marker, "Painted by me.\r\n\r\n" + line);
  api::Livery livery = MakeLivery(1, "liv", {MakeFile("a.dds", kUrl, Md5Hex("a"))});
  livery.Readme = "Painted by me.";
  TempDir cache_dir;
  // Each run starts with a new cache object, so what one run learns reaches the next only through
  // the file that Save writes and Load reads. Without the Save the second run would have nothing
  // remembered to rely on.
  auto run = [&] {
    files::ChecksumCache cache(cache_dir.path() / "checksums", std::chrono::nanoseconds(0));
    cache.Load();
    auto items = Evaluate({livery}, nullptr, &cache);
    EXPECT_TRUE(cache.Save(true).has_value());
    return items.at(0).Status;
  };
  EXPECT_EQ(run(), "Unchanged");
  EXPECT_EQ(run(), "Unchanged");  // the marker as remembered
  // The new readme has as many characters as the old one, so the size of the marker does not give
  // the change away.
  WriteFile(marker, "Painted by us.\r\n\r\n" + line);
  EXPECT_EQ(run(), "UpdatePending");
  // Back to the current text: the first run after this has to see that the change is gone, and the
  // second may again rely on what the first one saved.
  WriteFile(marker, "Painted by me.\r\n\r\n" + line);
  EXPECT_EQ(run(), "Unchanged");
  EXPECT_EQ(run(), "Unchanged");
}

#ifndef _WIN32
// Opening a FIFO to read it blocks until something opens it for writing, so an evaluation that
// tried to read this marker would hang here and not fail. The differing "a.dds" then makes the
// unmarked folder a conflict.
TEST_F(EvaluatorTest, AFifoNamedLikeTheMarkerIsNoMarker) {
  WriteHandMade("fifo", "a.dds", "mine");
  ASSERT_EQ(::mkfifo((fs::path(Liveries()) / "fifo" / "zandrel.txt").c_str(), 0600), 0);
  auto items = Evaluate({MakeLivery(1, "fifo", {MakeFile("a.dds", kUrl, Md5Hex("new"))})});
  EXPECT_EQ(items[0].Status, "Conflict");
}
#endif

// A livery folder that is a link leads elsewhere: nothing is synced into it, adopted or taken
// over, whatever it holds (here: folders of ours behind the links).
TEST_F(EvaluatorTest, ALiveryFolderThatIsALinkIsLeftAlone) {
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  fs::path elsewhere = docs_.path() / "elsewhere";
  for (const char* name : {"equal", "differs", "empty", "broken"}) {
    // Behind each link lies a folder with a complete marker. If links were followed, these folders
    // would count as ours and "equal" would hold just the listed bytes, so a conflict shows that
    // the link itself was noticed.
    WriteFile(elsewhere / name / "zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
    if (std::string(name) != "empty") WriteFile(elsewhere / name / "a.dds", "a");
    // The parent has to exist before a link can be made in it. In the later rounds it is already
    // there, which create_directories does not treat as an error.
    fs::create_directories(Liveries());
    fs::create_directory_symlink(elsewhere / name, fs::path(Liveries()) / name);
  }
  // The widest permission there is, to show that a take-over does not reach through a link.
  take_over_.All = true;
  auto items = Evaluate({
      MakeLivery(1, "equal", {MakeFile("a.dds", kUrl, Md5Hex("a"))}),
      MakeLivery(2, "differs", {MakeFile("a.dds", kUrl, Md5Hex("new"))}),
      MakeLivery(3, "empty", {MakeFile("a.dds", kUrl)}),
      MakeLivery(4, "broken", {MakeFile("a.dds", kUrl), MakeFile("../x", kUrl)}),
  });
  auto link = [&](const char* folder) {
    return "The folder " + platform::NativePath(Liveries() + "/" + folder) +
           " is a link; Zandrel never syncs through a link and cannot take it over";
  };
  // "empty" is a conflict here although nothing could be overwritten; a real empty folder is
  // adopted. As with hand-made folders, a failed file still outranks the conflict.
  std::pair<std::string, std::string> want[] = {
      {"Conflict", link("equal")},
      {"Conflict", link("differs")},
      {"Conflict", link("empty")},
      {"Failed", "Failed evaluating ../x"},
  };
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(std::make_pair(items[i].Status, items[i].StatusMessage), want[i])
        << items[i].Livery.FolderName;
  }
}

// How file statuses add up: a failure wins over the rest, files that are all new make a new
// livery, and other changes make it "UpdatePending". Files that are unchanged or "empty" count as
// no change.
TEST_F(EvaluatorTest, LiveryStatuses) {
  WriteLivery("mixed", "a.dds", "a");
  WriteLivery("pending", "a.dds", "old");
  WriteLivery("pending", "b.dds", "b");
  WriteLivery("withdrawn", "b.dds", "b");
  auto items = Evaluate({
      MakeLivery(1, "nofiles"),
      MakeLivery(2, "allempty", {MakeFile("a.dds"), MakeFile("b.png")}),
      MakeLivery(3, "allnew", {MakeFile("a.dds", kUrl), MakeFile("b.png", kUrl)}),
      MakeLivery(4, "mixed", {MakeFile("a.dds", kUrl, Md5Hex("a")), MakeFile("b.dds", kUrl)}),
      // An update first and a failure later: the failure wins.
      MakeLivery(5, "pending",
                 {MakeFile("a.dds", kUrl, Md5Hex("new")), MakeFile("../b.dds", kUrl)}),
      MakeLivery(6, "withdrawn", {MakeFile("b.dds", "", Md5Hex("b"))}),
  });
  // "mixed" has one unchanged and one new file, so it is an update and not a new livery.
  // "withdrawn" lists the very checksum of its local file but no URL, and the missing URL decides:
  // the file is to be removed.
  std::pair<std::string, std::string> want[] = {
      {"Unchanged", "No changes"},
      {"Unchanged", "No changes"},
      {"New", "New livery"},
      {"UpdatePending", "Changes detected"},
      {"Failed", "Failed evaluating ../b.dds"},
      {"UpdatePending", "Changes detected"},
  };
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(std::make_pair(items[i].Status, items[i].StatusMessage), want[i])
        << items[i].Livery.FolderName;
  }
  // A livery without files has null for its list in JSON, not an empty array, so a reader of the
  // item has to accept null.
  EXPECT_TRUE(Json(items[0])["LiveryFiles"].is_null());
}

TEST_F(EvaluatorTest, CarFilesLieInTheCarsFolderAndNeverChangeTheLiveryStatus) {
  // The checksum listed for this file is "x", which no MD5 can equal, so a file that is there
  // comes out as "update_pending".
  WriteFile(fs::path(Cars()) / "present.json", "{}");
  auto items =
      Evaluate({MakeLivery(1, "liv", {},
                           {MakeFile("absent.json"), MakeFile("present.json", kUrl, "x"),
                            MakeFile("new.json", kUrl), MakeFile("../escape.json", kUrl)})});
  const auto& cars = items[0].CarFiles;
  ASSERT_EQ(cars.size(), 4u);
  EXPECT_EQ(cars[0].Status, "empty");
  EXPECT_EQ(cars[0].StatusMessage, "No file");
  EXPECT_EQ(cars[0].LocalFilePath, platform::NativePath(Cars() + "/absent.json"));
  EXPECT_EQ(cars[1].Status, "update_pending");
  EXPECT_EQ(cars[2].Status, "new");
  EXPECT_EQ(cars[3].Status, "failed");
  // A refused name is never made into a path, so there is none to report.
  EXPECT_EQ(cars[3].LocalFilePath, "");
  // The car files hold an update, a new file and a failure, yet the livery stays unchanged: its
  // status is taken from the livery files alone, and it has none.
  EXPECT_EQ(items[0].Status, "Unchanged");
  EXPECT_TRUE(items[0].LiveryFiles.empty());
}

TEST_F(EvaluatorTest, HostileNamesAreNeverJoined) {
  // A file that a joined hostile name would reach, with the checksum the service claims: if
  // it were looked at, the file would come out "unchanged".
  WriteFile(docs_ / "Customs/secret.dds", "secret");
  // Two copies at two levels: a folder named ".." would lead to the one in Customs, and "../.." to
  // this one.
  WriteFile(docs_ / "secret.dds", "secret");
  std::string md5 = Md5Hex("secret");
  struct Case {
    std::string folder, file, message;
  };
  // The messages show control characters in escaped form and name the first one found: ESC, not
  // the BEL after it. The string with a NUL needs its length, 5, or it would end at "liv". U+202E
  // turns the direction of the text around, so "cod.", that character and "sdd" would be displayed
  // as "cod.dds".
  const Case cases[] = {
      {"..", "secret.dds", "Refused folder name \"..\": not a name"},
      {".", "secret.dds", "Refused folder name \".\": not a name"},
      {"", "secret.dds", "Refused folder name \"\": empty"},
      {"../..", "secret.dds", "Refused folder name \"../..\": holds a path separator"},
      {"..\\..", "secret.dds", "Refused folder name \"..\\..\": holds a path separator"},
      {docs_.path().string(), "secret.dds",
       "Refused folder name \"" + docs_.path().string() + "\": holds a path separator"},
      {std::string("liv\0x", 5), "secret.dds",
       "Refused folder name \"liv\\x00x\": holds a NUL byte"},
      {"liv", "../../../secret.dds",
       "Refused file name \"../../../secret.dds\": holds a path separator"},
      {"liv", "..", "Refused file name \"..\": not a name"},
      {"liv", "", "Refused file name \"\": empty"},
      {"liv", "a\\b.dds", "Refused file name \"a\\b.dds\": holds a path separator"},
      {"liv\x1b]0;title\a", "secret.dds",
       "Refused folder name \"liv\\x1b]0;title\\x07\": holds the control character \\x1b"},
      {"liv", "cod.\xe2\x80\xaesdd",
       "Refused file name \"cod.\\u202esdd\": holds the control character \\u202e"},
  };
  std::vector<api::Livery> liveries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each livery in a folder of its own: two liveries of one folder are a conflict.
    std::string folder = cases[i].folder == "liv" ? "liv" + std::to_string(i) : cases[i].folder;
    liveries.push_back(MakeLivery(static_cast<int64_t>(i + 1), folder,
                                  {MakeFile(cases[i].file, kUrl, md5), MakeFile("ok.dds", kUrl)}));
  }
  auto items = Evaluate(liveries);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& item = items[i];
    const auto& hostile = item.LiveryFiles[0];
    EXPECT_EQ(hostile.Status, "failed") << cases[i].message;
    EXPECT_EQ(hostile.StatusMessage, cases[i].message);
    EXPECT_EQ(hostile.LocalFilePath, "");
    EXPECT_EQ(item.Status, "Failed");
    EXPECT_EQ(item.StatusMessage, "Failed evaluating " + cases[i].file);
    // A refused folder name fails every file of the livery.
    bool folder_refused = cases[i].folder != "liv";
    // "ok.dds" has a good name and is not on disk, so it tells the two refusals apart: "new" when
    // only its neighbour's name was refused, "failed" when the folder's was.
    EXPECT_EQ(item.LiveryFiles[1].Status, folder_refused ? "failed" : "new") << cases[i].message;
  }
}

// A withdrawn file is only looked at for its removal, and its name is checked like a listed
// one's: "..." or ". " would reach the livery folder itself on Windows.
TEST_F(EvaluatorTest, WithdrawnNamesAreCheckedLikeListedOnes) {
  WriteLivery("liv", "own.dds", "the user's");
  // Windows drops dots and spaces at the end of a name, so "evil." would reach "evil". CON is a
  // device there, and the colon would open a stream of the user's own.dds. The test has no
  // platform condition, so these names are refused on other systems as well.
  const std::string names[] = {"...", ".. ", ". ", "evil.", "CON", "own.dds:stream", ".."};
  std::vector<api::File> withdrawn;
  for (const auto& name : names) withdrawn.push_back(MakeFile(name));
  auto items = Evaluate({MakeLivery(1, "liv", withdrawn)});
  ASSERT_EQ(items[0].LiveryFiles.size(), std::size(names));
  for (const auto& file : items[0].LiveryFiles) {
    EXPECT_EQ(file.Status, "failed") << file.Name;
    // Only the start is compared, because the reason after the colon differs from name to name.
    EXPECT_TRUE(file.StatusMessage.starts_with("Refused file name \"" + file.Name + "\": "))
        << file.StatusMessage;
    EXPECT_EQ(file.LocalFilePath, "");
  }
  EXPECT_EQ(items[0].Status, "Failed");
}

#ifndef _WIN32
// A FIFO, a device or a socket where a livery file should be is never read: reading it would
// wait for ever (a FIFO without a writer) or never end (/dev/zero).
TEST_F(EvaluatorTest, SpecialFilesFailWithoutBeingRead) {
  // An ordinary file beside the special ones, to show that their failures do not keep it from
  // being hashed.
  WriteLivery("liv", "plain.dds", "plain");
  fs::path folder = fs::path(Liveries()) / "liv";
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0644), 0);
  // A link gives a device under this name without the rights needed to create one. The message
  // says "a device" and not "a link", so the check looks at what the link leads to.
  fs::create_symlink("/dev/zero", folder / "decals.png");
  auto items =
      Evaluate({MakeLivery(1, "liv",
                           {MakeFile("plain.dds", kUrl, Md5Hex("plain")),
                            MakeFile("pipe.png", kUrl, "x"), MakeFile("decals.png", kUrl, "x")})});
  const auto& files = items[0].LiveryFiles;
  EXPECT_EQ(files[0].Status, "unchanged");
  EXPECT_EQ(files[1].Status, "failed");
  EXPECT_EQ(files[1].StatusMessage,
            "open " + (folder / "pipe.png").string() + ": not a regular file (a FIFO)");
  EXPECT_EQ(files[2].Status, "failed");
  EXPECT_EQ(files[2].StatusMessage,
            "open " + (folder / "decals.png").string() + ": not a regular file (a device)");
  EXPECT_EQ(items[0].Status, "Failed");
}
#endif

// A cancel is taken while a file is hashed, not only between liveries: the livery whose
// evaluation it cut short keeps its last status.
TEST_F(EvaluatorTest, CancelWhileAFileIsHashed) {
  WriteLivery("liv", "big.dds", std::string(1024 * 1024, 'b'));
  auto queue = std::make_shared<CancelQueue>();
  // Set before Evaluate, which has to find the queue when it looks for a cancel.
  pm_.SetCancelChan(queue);
  // The request arrives once the livery's evaluation has begun.
  std::future<bool> sent;
  // The sink is called with each front-end event, and a future that is already valid keeps it from
  // sending a second request. "Checking liv…" is the progress message that comes before the
  // livery's files are looked at.
  int sink = frontend_.context().AddSink([&](std::string_view name, const Json& args) {
    if (name == "process:put" && args[0]["Message"] == "Checking liv…" && !sent.valid()) {
      sent = testing::SendCancel(*queue);
    }
  });
  TempDir cache_dir;
  files::ChecksumCache cache(cache_dir.path() / "checksums", std::chrono::nanoseconds(0));
  // Starts as true, so that the false expected below must have been written by Evaluate.
  bool done = true;
  auto items =
      Evaluate({MakeLivery(1, "liv", {MakeFile("big.dds", kUrl, Md5Hex("other"))})}, &done, &cache);
  // The sink refers to locals of this test, while the front end belongs to the fixture and lives
  // longer, so it has to be removed before they are gone.
  frontend_.context().RemoveSink(sink);
  // Releases a request that nothing took.
  queue->Close();
  // A future that was never set would make get() undefined, so the test stops here if the progress
  // message did not come.
  ASSERT_TRUE(sent.valid());
  EXPECT_TRUE(sent.get());
  EXPECT_FALSE(done);
  EXPECT_EQ(items[0].Status, "Unknown");
  EXPECT_TRUE(frontend_.Events("liverySyncItem:put").empty());
  EXPECT_TRUE(pm_.GetCurrentProcess().Canceled);
  // The hash stopped part-way, so there is no checksum to remember.
  EXPECT_TRUE(cache.Md5((fs::path(Liveries()) / "liv/big.dds").string()).has_value());
  // Read after the Md5 call above. Had the cut-off run left a checksum behind, that call would
  // have found it and counted one hit.
  EXPECT_EQ(cache.hits(), 0u);
}

TEST_F(EvaluatorTest, ChecksumCacheGivesTheSameOutcome) {
  WriteLivery("liv", "same.dds", "same");
  WriteLivery("liv", "differs.dds", "old");
  std::vector<api::Livery> liveries = {
      MakeLivery(1, "liv",
                 {MakeFile("same.dds", kUrl, Md5Hex("same")),
                  MakeFile("differs.dds", kUrl, Md5Hex("new")), MakeFile("missing.dds", kUrl)})};
  auto plain = Evaluate(liveries);
  // Kept now, as the reference for the run with an empty cache. The comparison below can hold only
  // because the recorded events are those of the latest Evaluate.
  auto plain_events = frontend_.Events();

  TempDir cache_dir;
  // Each call is one start of the program as far as the cache goes: load, evaluate, save. The hits
  // are read before the cache object goes away.
  auto run = [&](std::vector<api::Livery> listed) {
    files::ChecksumCache cache(cache_dir.path() / "checksums", std::chrono::nanoseconds(0));
    cache.Load();
    auto items = Evaluate(std::move(listed), nullptr, &cache);
    EXPECT_TRUE(cache.Save(true).has_value());
    return std::pair{items, cache.hits()};
  };
  auto [first, first_hits] = run(liveries);
  EXPECT_EQ(first, plain);
  EXPECT_EQ(frontend_.Events(), plain_events);
  EXPECT_EQ(first_hits, 0u);
  auto [second, second_hits] = run(liveries);
  EXPECT_EQ(second, plain);
  // "same.dds" and "differs.dds" are hashed and so remembered; "missing.dds" is not on disk and
  // has nothing to look up. That makes 2 hits for 3 files.
  EXPECT_EQ(second_hits, 2u);

  // The remembered checksum never hides a change made on disk since.
  WriteLivery("liv", "same.dds", "edit");
  auto [third, third_hits] = run(liveries);
  // "edit" is as long as "same", 4 bytes, so the size alone would not show the change. Only
  // "differs.dds" is still answered from the cache.
  EXPECT_EQ(third_hits, 1u);
  EXPECT_EQ(third[0].LiveryFiles[0].Status, "update_pending");
}

// With DDSOnly on, a livery that offers decals.png without a decals_1.dds to go with it is
// skipped, and the sponsors pair is looked at in the same way. A DDS file that is about to be
// removed does not count as present.
TEST(StatusProcessorTest, DdsOnlyRule) {
  auto file = [](std::string name, std::string status) {
    FileSyncItem f;
    f.Name = std::move(name);
    f.Status = std::move(status);
    return f;
  };
  struct Case {
    const char* what;
    bool dds_only;
    std::vector<FileSyncItem> files;
    std::string status, message;
  };
  // In the first case another file has failed and the livery is still "Skipped", so the rule comes
  // before the failure. A PNG counts as offered when it is new, unchanged or failed, but not when
  // it is "empty".
  const Case cases[] = {
      {"png without dds",
       true,
       {file("decals.png", "new"), file("other.dds", "failed")},
       "Skipped",
       "Missing decals_1.dds"},
      {"rule off", false, {file("decals.png", "new")}, "New", "New livery"},
      {"neither decals file: sponsors next",
       true,
       {file("sponsors.png", "unchanged"), file("sponsors_1.dds", "removal_pending")},
       "Skipped",
       "Missing sponsors_1.dds"},
      {"dds withdrawn but on disk",
       true,
       {file("decals_1.dds", "removal_pending"), file("decals.png", "new")},
       "Skipped",
       "Missing decals_1.dds"},
      {"dds present",
       true,
       {file("decals_1.dds", "new"), file("decals.png", "new")},
       "New",
       "New livery"},
      {"png not offered either",
       true,
       {file("decals_1.dds", "empty"), file("decals.png", "empty")},
       "Unchanged",
       "No changes"},
      {"png failed counts as offered",
       true,
       {file("decals.png", "failed")},
       "Skipped",
       "Missing decals_1.dds"},
      {"letter case matters",
       true,
       {file("Decals_1.dds", "new"), file("decals.png", "new")},
       "Skipped",
       "Missing decals_1.dds"},
      {"nothing listed", true, {}, "Unchanged", "No changes"},
  };
  for (const auto& c : cases) {
    settings::Values values;
    values.DDSOnly = c.dds_only;
    LiverySyncItem item;
    item.LiveryFiles = c.files;
    LiverySyncItem processed = NewStatusProcessor(values).ProcessItem(item);
    EXPECT_EQ(processed.Status, c.status) << c.what;
    EXPECT_EQ(processed.StatusMessage, c.message) << c.what;
  }
}

TEST_F(EvaluatorTest, ProgressAndEventsPerItem) {
  auto items =
      Evaluate({MakeLivery(1, "first", {MakeFile("a.dds", kUrl)}), MakeLivery(2, "second")});
  auto puts = testing::ProcessPuts(frontend_);
  std::vector<std::tuple<std::string, int64_t, bool, bool>> seen;
  for (const auto& p : puts) {
    EXPECT_EQ(p.Name, "SyncLiveries");
    EXPECT_EQ(p.Total, 2);
    seen.emplace_back(p.Message, p.Current, p.Running, p.Succeeded);
  }
  // The count goes up with "Evaluated", not with "Checking", so "Checking second…" still shows 1.
  // Only the last message ends the run and marks it as succeeded.
  EXPECT_EQ(seen, (decltype(seen){{"Checking liveries…", 0, true, false},
                                  {"Checking first…", 0, true, false},
                                  {"Evaluated first.", 1, true, false},
                                  {"Checking second…", 1, true, false},
                                  {"Evaluated second.", 2, true, false},
                                  {"Evaluation complete.", 2, false, true}}));
  auto stored = frontend_.Events("liverySyncItem:put");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].args[0], CardJson(items[0]));
  // The stored item and the returned one are the same, so callers may use either.
  EXPECT_EQ(im_.GetItemForLivery(1).first, items[0]);
  EXPECT_EQ(items[0].Status, "New");
}

TEST_F(EvaluatorTest, CancelBeforeTheFirstItem) {
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  // The request is on its way before the run starts, so it has to be taken ahead of the first
  // livery.
  auto sent = testing::SendCancel(*queue);
  bool done = true;
  auto items = Evaluate({MakeLivery(1, "first", {MakeFile("a.dds", kUrl)})}, &done);
  EXPECT_FALSE(done);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(items[0].Status, "Unknown");
  EXPECT_EQ(im_.GetItemForLivery(1).first.Status, "Unknown");
  EXPECT_TRUE(frontend_.Events("liverySyncItem:put").empty());
  // A cancelled run keeps the message and count of its last step, here the opening message at 0 of
  // 1.
  CurrentProcess want{"SyncLiveries", "Checking liveries…", false, 0, 1, false, true, ""};
  EXPECT_EQ(pm_.GetCurrentProcess(), want);
}

TEST_F(EvaluatorTest, CancelBetweenItems) {
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  // The request arrives while the first item is being stored.
  std::future<bool> sent;
  int sink = frontend_.context().AddSink([&](std::string_view name, const Json& args) {
    // Only an item that has got its new status sets off the request, so the first livery is
    // finished by then and the cancel is due before the second.
    if (name == "liverySyncItem:put" && args[0]["Status"] != "Unknown" && !sent.valid()) {
      sent = testing::SendCancel(*queue);
    }
  });
  bool done = true;
  auto items = Evaluate({MakeLivery(1, "first", {MakeFile("a.dds", kUrl)}),
                         MakeLivery(2, "second", {MakeFile("a.dds", kUrl)})},
                        &done);
  frontend_.context().RemoveSink(sink);
  EXPECT_FALSE(done);
  ASSERT_TRUE(sent.valid());
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(items[0].Status, "New");
  EXPECT_EQ(items[1].Status, "Unknown");
  EXPECT_EQ(im_.GetItemForLivery(2).first.Status, "Unknown");
  EXPECT_EQ(frontend_.Events("liverySyncItem:put").size(), 1u);
  // "Checking second…" was never sent: the run stops at 1 of 2 with the first livery's last
  // message, and the second keeps the status it had.
  CurrentProcess want{"SyncLiveries", "Evaluated first.", false, 1, 2, false, true, ""};
  EXPECT_EQ(pm_.GetCurrentProcess(), want);
  EXPECT_TRUE(pm_.WasCancelled());
}

}  // namespace
}  // namespace zandrel::sync
