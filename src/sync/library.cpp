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
// its end is read, whatever the size of the readme before it, unless it is no longer than
// `current` (when given): then it is read whole, and `same` tells whether it holds exactly that.
bool HoldsMarker(const std::string& folder, int64_t* written, const std::string_view* current,
                 bool* same, std::optional<platform::EntryType> known) {
  std::string marker = folder + "/" + kMarkerFileName;
  auto type = known ? std::expected<platform::EntryType, platform::OsError>(*known)
                    : platform::TypeOfEntry(marker);
  if (!type || *type != platform::EntryType::kFile) return false;
  fs::path path = platform::FsPath(marker);
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::string_view line = kMarkerLine;
  // Asking for one byte more than the longest text of interest tells, in one read, whether the
  // file ends there: nearly every marker is read whole at once.
  std::string text(std::max(line.size(), current != nullptr ? current->size() : 0) + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return false;
  const bool whole = static_cast<size_t>(file.gcount()) < text.size();
  if (whole) {
    text.resize(static_cast<size_t>(file.gcount()));
  } else {
    file.clear();
    file.seekg(-static_cast<std::streamoff>(line.size()), std::ios::end);
    text.assign(line.size(), '\0');
    if (!file.read(text.data(), static_cast<std::streamsize>(text.size()))) return false;
  }
  if (!std::string_view(text).ends_with(line)) return false;
  if (same != nullptr) *same = whole && text == *current;
  if (written == nullptr) return true;
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (!ec) {
    // The file clock's epoch differs by platform; its distance to now does not.
    auto since_epoch = (time - fs::file_time_type::clock::now() + std::chrono::system_clock::now())
                           .time_since_epoch();
    *written = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  }
  return true;
}

// The kind of the folder; for one of ours, HoldsMarker's answers.
FolderKind KindOf(const std::string& folder, int64_t* written, const std::string_view* current,
                  bool* same, const KnownTypes& known = {}) {
  auto type = known.folder ? std::expected<platform::EntryType, platform::OsError>(*known.folder)
                           : platform::TypeOfEntry(folder);
  if (!type) return FolderKind::kNotAFolder;
  switch (*type) {
    case platform::EntryType::kMissing:
      return FolderKind::kMissing;
    case platform::EntryType::kLink:
      return FolderKind::kLink;
    case platform::EntryType::kFolder:
      break;
    default:
      return FolderKind::kNotAFolder;
  }
  if (!HoldsMarker(folder, written, current, same, known.marker)) return FolderKind::kNotOurs;
  return FolderKind::kOurs;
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
  int64_t written = 0;
  FolderKind kind = KindOf(folder, last_synced != nullptr ? &written : nullptr, nullptr, nullptr);
  if (kind == FolderKind::kOurs && last_synced != nullptr) *last_synced = written;
  return kind;
}

FolderKind KindOfLiveryFolder(const std::string& folder, std::string_view marker,
                              bool& marker_current) {
  marker_current = false;
  return KindOf(folder, nullptr, &marker, &marker_current);
}

FolderKind KindOfLiveryFolder(const std::string& folder, const KnownTypes& known) {
  return KindOf(folder, nullptr, nullptr, nullptr, known);
}

FolderKind KindOfLiveryFolder(const std::string& folder, std::string_view marker,
                              bool& marker_current, const KnownTypes& known) {
  marker_current = false;
  return KindOf(folder, nullptr, &marker, &marker_current, known);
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
