#include <fcntl.h>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/trash.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "[Trash Info]";
constexpr int kMaxTrashNames = 10000;  // numbered names tried before the trash counts as full

// URL-style escaping as file managers write and read the record: unreserved characters and
// "/" stay, every other byte (UTF-8 included) becomes %XX.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.!~*'()/";
  std::string out;
  for (unsigned char c : path) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = HexDigit(text[i + 1]);
    int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

constexpr std::string_view kInfoSuffix = ".trashinfo";

// A folder of the trash, made private when it is new; an existing one must be a real folder,
// not a link to one.
Expected<void> MakeTrashFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("create %s: %s", folder.string(), ErrnoText(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return Fail("%s: %s", folder.string(), ErrnoText(errno));
  if (S_ISLNK(st.st_mode)) return Fail("%s is a link, not a folder", folder.string());
  if (!S_ISDIR(st.st_mode)) return Fail("%s is not a folder", folder.string());
  return {};
}

// The trash's folders, made where missing; fails when one of them cannot serve.
Expected<void> MakeTrashFolders(const fs::path& trash) {
  for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
    if (auto made = MakeTrashFolder(folder); !made) return made;
  }
  return {};
}

// `text` cut to at most `size` bytes, never inside a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// The name the file gets in the trash: its own, or with a number before its extension when a
// file of that name is in the trash already ("decals.2.png"). A name whose record would be
// longer than the file system takes (`max_name` bytes) is shortened; the record keeps the
// whole original path.
std::string CandidateName(const fs::path& name, int n, size_t max_name) {
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  if (stem.empty()) {
    stem = name.string();
    extension.clear();
  }
  std::string number = n == 1 ? "" : "." + std::to_string(n);
  size_t room = max_name - kInfoSuffix.size();
  if (number.size() + extension.size() + 1 > room) {
    // An "extension" that long is no extension: the whole name is cut instead.
    stem = name.string();
    extension.clear();
  }
  if (stem.size() + number.size() + extension.size() > room) {
    stem = CutUtf8(stem, room - number.size() - extension.size());
  }
  return stem + number + extension;
}

// How a move into a trash ended when it failed.
struct TrashFailure {
  Error error;
  bool crossed_mounts = false;  // the rename met another mount (EXDEV)
};

// Claims a name in `trash` with its record (created exclusively, so that two programs
// trashing at once never take the same name), then moves the file in.
std::expected<TrashedFile, TrashFailure> TrashInto(const fs::path& trash,
                                                   const std::string& recorded,
                                                   const fs::path& source) {
  auto failed = [](Error error, bool crossed = false) {
    return std::unexpected(TrashFailure{std::move(error), crossed});
  };
  if (auto made = MakeTrashFolders(trash); !made) return failed(made.error());
  long max_name = ::pathconf((trash / "info").c_str(), _PC_NAME_MAX);
  if (max_name < 64) max_name = NAME_MAX;
  std::string record = TrashInfo(recorded, LocalNow());
  for (int n = 1; n <= kMaxTrashNames; ++n) {
    std::string name = CandidateName(source.filename(), n, static_cast<size_t>(max_name));
    fs::path info = trash / "info" / (name + std::string(kInfoSuffix));
    fs::path stored = trash / "files" / name;
    auto claimed = WriteFileAtomic(info.string(), record, {.mode = 0600, .exclusive = true});
    if (!claimed) {
      auto there = TypeOfEntry(info.string());
      if (there && *there != EntryType::kMissing) continue;  // taken by another record
      return failed(claimed.error());
    }
    struct stat st {};
    if (::lstat(stored.c_str(), &st) == 0) {
      // A file without its record: not ours to replace.
      ::unlink(info.c_str());
      continue;
    }
    if (::rename(source.c_str(), stored.c_str()) != 0) {
      int error = errno;
      ::unlink(info.c_str());
      return failed(Error{fmt::sprintf("move %s to %s: %s", source.string(), stored.string(),
                                       ErrnoText(error))},
                    error == EXDEV);
    }
    return TrashedFile{trash, stored};
  }
  return failed(
      Error{fmt::sprintf("no free name in %s for %s", trash.string(), source.filename().string())});
}

// Undoes the escaping of a mount point in /proc/self/mountinfo ("\040" for a space).
std::string UnescapeMountPoint(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.size() - i >= 4) {
      std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Whether `path` is `folder` or lies inside it (both absolute and without "." or "..").
bool IsWithin(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // A trailing "/" of `folder` shows as an empty last element.
  return folder_end == folder.end() ||
         (std::next(folder_end) == folder.end() && folder_end->empty());
}

// The mount point that holds `path` (absolute, links resolved), as the system's table of this
// process's mounts lists it: the longest mount point above it. A bind mount is a mount of its
// own there although it shares its device with another. Nothing when the table is unreadable.
std::optional<fs::path> MountPointOf(const fs::path& path) {
  auto table = ReadFileBytes("/proc/self/mountinfo");
  if (!table) return std::nullopt;
  std::optional<fs::path> best;
  std::string_view rest = *table;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // "id parent major:minor root mount-point options ...": the fifth field.
    size_t field = 0;
    size_t pos = 0;
    for (; field < 4 && pos != std::string_view::npos; ++field) {
      pos = line.find(' ', pos);
      if (pos != std::string_view::npos) ++pos;
    }
    if (pos == std::string_view::npos) continue;
    std::string_view point = line.substr(pos, line.find(' ', pos) - pos);
    fs::path mount = UnescapeMountPoint(point);
    if (!mount.is_absolute() || !IsWithin(path, mount)) continue;
    if (!best ||
        std::distance(mount.begin(), mount.end()) > std::distance(best->begin(), best->end())) {
      best = mount;
    }
  }
  return best;
}

// The top folder of the mount that holds `folder` (an existing folder with device `device`):
// from the mount table, else the last folder up the tree on the same device.
fs::path MountTop(fs::path folder, dev_t device) {
  if (auto point = MountPointOf(folder)) return *point;
  while (folder.has_relative_path()) {
    fs::path parent = folder.parent_path();
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    folder = parent;
  }
  return folder;
}

// The administrator's shared trash at the top of a mount: a real folder with the sticky bit.
bool SharedTrashUsable(const fs::path& shared) {
  struct stat st {};
  return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// A trash that may take the file, and how its record names the file.
struct TrashPlace {
  fs::path trash;
  std::string recorded;
};

// The file to trash: its absolute path with the folder's links resolved (the entry itself is
// not: a link goes to the trash as a link), and its folder's device.
struct Source {
  fs::path path;
  dev_t folder_device = 0;
  dev_t device = 0;
};

Expected<Source> FindSource(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Fail("%s: %s", path.string(), ec.message());
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) return Fail("%s: %s", absolute.parent_path().string(), ec.message());
  Source source{folder / absolute.filename()};
  struct stat file {};
  if (::lstat(source.path.c_str(), &file) != 0) {
    return Fail("%s: %s", source.path.string(), ErrnoText(errno));
  }
  struct stat parent {};
  if (::stat(folder.c_str(), &parent) != 0) {
    return Fail("%s: %s", folder.string(), ErrnoText(errno));
  }
  source.device = file.st_dev;
  source.folder_device = parent.st_dev;
  return source;
}

// The user's own trash, when the file is on the same mount as the user's data folder (the
// same device where the mount table cannot be read): only then can it be renamed there.
std::optional<TrashPlace> HomePlace(const Source& source) {
  fs::path data_home = DataHome();
  if (data_home.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(data_home, ec);
  if (ec) return std::nullopt;
  fs::path home = fs::weakly_canonical(data_home, ec);
  struct stat st {};
  if (ec || ::stat(home.c_str(), &st) != 0 || st.st_dev != source.device) return std::nullopt;
  auto home_mount = MountPointOf(home);
  auto file_mount = MountPointOf(source.path.parent_path());
  if (home_mount && file_mount && *home_mount != *file_mount) return std::nullopt;
  return TrashPlace{data_home / "Trash", source.path.string()};
}

// The trashes at the top of the file's own mount, in the order they are tried: the
// administrator's shared one ($top/.Trash/$uid) when it is usable, then the user's own
// ($top/.Trash-$uid). Their records name the file from the top.
std::vector<TrashPlace> MountPlaces(const Source& source) {
  fs::path top = MountTop(source.path.parent_path(), source.folder_device);
  std::string relative = source.path.lexically_relative(top).string();
  std::string uid = std::to_string(::getuid());
  std::vector<TrashPlace> places;
  if (fs::path shared = top / ".Trash"; SharedTrashUsable(shared)) {
    places.push_back({shared / uid, relative});
  }
  places.push_back({top / (".Trash-" + uid), relative});
  return places;
}

}  // namespace

std::string TrashInfo(std::string_view original, std::string_view deletion_date) {
  std::string record(kHeader);
  record += "\nPath=" + EscapePath(original) + "\nDeletionDate=";
  record += deletion_date;
  record += "\n";
  return record;
}

std::optional<std::string> TrashInfoPath(std::string_view record) {
  bool in_group = false;
  while (!record.empty()) {
    size_t end = record.find('\n');
    std::string_view line = record.substr(0, end);
    record.remove_prefix(end == std::string_view::npos ? record.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      in_group = line == kHeader;
    } else if (in_group && line.starts_with("Path=")) {
      auto path = Unescape(line.substr(5));
      if (!path || path->empty()) return std::nullopt;
      return path;
    }
  }
  return std::nullopt;
}

Expected<TrashedFile> MoveToTrash(const fs::path& path) {
  auto source = FindSource(path);
  if (!source) return std::unexpected(source.error());

  if (auto home = HomePlace(*source)) {
    auto trashed = TrashInto(home->trash, home->recorded, source->path);
    if (trashed) return *trashed;
    // Another mount of the same file system (a bind mount the table did not show): the
    // mount's own trash can take it.
    if (!trashed.error().crossed_mounts) return std::unexpected(trashed.error().error);
  }

  std::vector<TrashPlace> places = MountPlaces(*source);
  std::optional<TrashFailure> last;
  for (const auto& place : places) {
    auto trashed = TrashInto(place.trash, place.recorded, source->path);
    if (trashed) return *trashed;
    last = trashed.error();
  }
  return Fail("no trash on the file system of %s: %s", source->path.string(), last->error.message);
}

Expected<std::filesystem::path> ReadyTrashFor(const fs::path& path) {
  auto source = FindSource(path);
  if (!source) return std::unexpected(source.error());
  // Ready when its folders are and a record can be written into it.
  auto ready = [](const fs::path& trash) -> Expected<void> {
    if (auto made = MakeTrashFolders(trash); !made) return made;
    fs::path probe = trash / "info" / (".zandrel-probe-" + std::to_string(::getpid()));
    auto written =
        WriteFileAtomic(probe.string(), "", {.mode = 0600, .flush = false, .exclusive = true});
    if (!written) return written;
    ::unlink(probe.c_str());
    return {};
  };
  if (auto home = HomePlace(*source)) {
    if (auto made = ready(home->trash); !made) return std::unexpected(made.error());
    return home->trash;
  }
  Error last;
  for (const auto& place : MountPlaces(*source)) {
    auto made = ready(place.trash);
    if (made) return place.trash;
    last = made.error();
  }
  return Fail("no trash on the file system of %s: %s", source->path.string(), last.message);
}

}  // namespace zandrel::platform
