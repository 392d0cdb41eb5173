#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/trash.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "[Trash Info]";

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

// A folder of the trash, made private when it is new; an existing one must be a real folder.
Expected<void> MakeTrashFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("create %s: %s", folder.string(), ErrnoText(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return Fail("%s: %s", folder.string(), ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return Fail("%s is not a folder", folder.string());
  return {};
}

// The name the file gets in the trash: its own, or with a number before its extension when a
// file of that name is in the trash already ("decals.2.png").
std::string CandidateName(const fs::path& name, int n) {
  if (n == 1) return name.string();
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  if (stem.empty()) return name.string() + "." + std::to_string(n);
  return stem + "." + std::to_string(n) + extension;
}

// Claims a name in `trash` with its record (created exclusively, so that two programs
// trashing at once never take the same name), then moves the file in.
Expected<TrashedFile> TrashInto(const fs::path& trash, const std::string& recorded,
                                const fs::path& source) {
  for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
    if (auto made = MakeTrashFolder(folder); !made) return std::unexpected(made.error());
  }
  std::string record = TrashInfo(recorded, LocalNow());
  for (int n = 1; n <= 10000; ++n) {
    std::string name = CandidateName(source.filename(), n);
    fs::path info = trash / "info" / (name + ".trashinfo");
    fs::path stored = trash / "files" / name;
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail("create %s: %s", info.string(), ErrnoText(errno));
    }
    struct stat st {};
    if (::lstat(stored.c_str(), &st) == 0) {
      // A file without its record: not ours to replace.
      ::close(fd);
      ::unlink(info.c_str());
      continue;
    }
    bool written = WriteAll(fd, record) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (!written) {
      ::unlink(info.c_str());
      return Fail("write %s: %s", info.string(), ErrnoText(error));
    }
    if (::rename(source.c_str(), stored.c_str()) != 0) {
      error = errno;
      ::unlink(info.c_str());
      return Fail("move %s to %s: %s", source.string(), stored.string(), ErrnoText(error));
    }
    return TrashedFile{trash, stored};
  }
  return Fail("no free name in %s for %s", trash.string(), source.filename().string());
}

// The top folder of the mount that holds `folder` (an existing folder with device `device`).
fs::path MountTop(fs::path folder, dev_t device) {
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
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Fail("%s: %s", path.string(), ec.message());
  // The folder is resolved, the entry itself is not: a link goes to the trash as a link.
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) return Fail("%s: %s", absolute.parent_path().string(), ec.message());
  fs::path source = folder / absolute.filename();
  struct stat file {};
  if (::lstat(source.c_str(), &file) != 0) {
    return Fail("%s: %s", source.string(), ErrnoText(errno));
  }

  // The user's own trash when it is on the file's file system.
  fs::path data_home = DataHome();
  if (!data_home.empty()) {
    fs::create_directories(data_home, ec);
    struct stat home {};
    if (!ec && ::stat(data_home.c_str(), &home) == 0 && home.st_dev == file.st_dev) {
      return TrashInto(data_home / "Trash", source.string(), source);
    }
  }

  // Else the trash at the top of the file's mount; its records name the file from there.
  struct stat parent {};
  if (::stat(folder.c_str(), &parent) != 0) {
    return Fail("%s: %s", folder.string(), ErrnoText(errno));
  }
  fs::path top = MountTop(folder, parent.st_dev);
  std::string relative = source.lexically_relative(top).string();
  std::string uid = std::to_string(::getuid());
  fs::path shared = top / ".Trash";
  if (SharedTrashUsable(shared)) {
    if (auto trashed = TrashInto(shared / uid, relative, source)) return trashed;
  }
  auto trashed = TrashInto(top / (".Trash-" + uid), relative, source);
  if (!trashed) {
    return Fail("no trash on the file system of %s: %s", source.string(), trashed.error().message);
  }
  return trashed;
}

}  // namespace zandrel::platform
