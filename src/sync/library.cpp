/*
 * Examines livery folders on disk: what each one is to this program, how much space it takes and
 * when it was last synced. ScanLiveryFolder goes through the direct entries, has
 * KindOfLiveryFolder classify each by its entry type and marker, and adds up the sizes of those it
 * keeps. The functions share no state and only read the disk.
 */
#include "sync/library.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {

namespace fs = std::filesystem;

namespace {

// The marker as the sync writes it: a plain file whose text ends with the marker line. Only
// its end is read, whatever the size of the readme before it.
bool HoldsMarker(const std::string& folder, int64_t& written) {
  std::string marker = folder + "/" + kMarkerFileName;
  // Checked before opening, since opening a FIFO could block.
  auto type = platform::TypeOfEntry(marker);
  if (!type || *type != platform::EntryType::kFile) return false;
  fs::path path = platform::FsPath(marker);
  std::error_code ec;
  const std::string_view line = kMarkerLine;
  auto size = fs::file_size(path, ec);
  // A file shorter than the line cannot hold it, and the unsigned subtraction below would wrap
  // around. With a line of 20 bytes and a file of 500, reading starts at byte 480.
  if (ec || size < line.size()) return false;
  std::ifstream file(path, std::ios::binary);
  std::string tail(line.size(), '\0');
  file.seekg(static_cast<std::streamoff>(size - line.size()));
  if (!file.read(tail.data(), static_cast<std::streamsize>(tail.size())) || tail != line) {
    return false;
  }
  // If the time cannot be read, `written` keeps its value and the marker still counts.
  auto time = fs::last_write_time(path, ec);
  if (!ec) {
    // The file clock's epoch differs by platform; its distance to now does not.
    auto since_epoch = (time - fs::file_time_type::clock::now() + std::chrono::system_clock::now())
                           .time_since_epoch();
    written = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  }
  return true;
}

// Adds up what can be reached. An error while stepping ends the walk and returns the sum so far.
uint64_t FolderBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // Asked of the platform too: on Windows the iterator takes a junction for a folder.
    if (it->is_directory(entry_ec)) {
      auto type = platform::TypeOfEntry(platform::Utf8Path(it->path()));
      // Keeps the walk from entering a link, which could count files outside the folder or lead
      // round in a circle.
      if (!type || *type != platform::EntryType::kFolder) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so a link to a file has to be ruled out separately.
    if (it->is_regular_file(entry_ec) && !it->is_symlink(entry_ec)) {
      auto size = it->file_size(entry_ec);
      // On failure file_size returns the largest value of its type, which must not enter the sum.
      if (!entry_ec) bytes += size;
    }
  }
  return bytes;
}

}  // namespace

FolderKind KindOfLiveryFolder(const std::string& folder, int64_t* last_synced) {
  auto type = platform::TypeOfEntry(folder);
  if (!type) return FolderKind::kNotAFolder;
  switch (*type) {
    case platform::EntryType::kMissing:
      return FolderKind::kMissing;
    // Decided before the marker is looked at, so a link to a folder that holds a valid marker is
    // still a link.
    case platform::EntryType::kLink:
      return FolderKind::kLink;
    case platform::EntryType::kFolder:
      break;
    default:
      return FolderKind::kNotAFolder;
  }
  int64_t written = 0;
  if (!HoldsMarker(folder, written)) return FolderKind::kNotOurs;
  // Written only for a folder of ours; otherwise the caller's value stays.
  if (last_synced != nullptr) *last_synced = written;
  return FolderKind::kOurs;
}

Expected<std::vector<LiveryFolderUsage>> ScanLiveryFolder(const std::string& livery_folder) {
  std::vector<LiveryFolderUsage> folders;
  std::error_code ec;
  fs::directory_iterator it(platform::FsPath(livery_folder), ec);
  if (ec) return Fail("read %s: %s", platform::DisplayPath(livery_folder), ErrorCodeText(ec));
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    LiveryFolderUsage usage;
    FolderKind kind = KindOfLiveryFolder(platform::Utf8Path(it->path()), &usage.LastSynced);
    // Also drops an entry that vanished between the listing and this look.
    if (kind != FolderKind::kOurs && kind != FolderKind::kNotOurs) continue;
    usage.FolderName = platform::Utf8Path(it->path().filename());
    usage.Ours = kind == FolderKind::kOurs;
    usage.Bytes = FolderBytes(it->path());
    folders.push_back(std::move(usage));
  }
  // An error midway discards the folders gathered, so a caller does not take a partial list for
  // the whole.
  if (ec) return Fail("read %s: %s", platform::DisplayPath(livery_folder), ErrorCodeText(ec));
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.FolderName < b.FolderName; });
  return folders;
}

}  // namespace zandrel::sync
