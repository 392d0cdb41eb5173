#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/file_io.h"

namespace zandrel::platform {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

OsError FromErrno(int error) { return OsError{ErrnoText(error), error == ENOENT}; }

// Makes the rename itself durable; a failure here leaves the new file in place, so it is
// not reported.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

void StartWritingToDisk(std::FILE* file, uint64_t offset, uint64_t length) {
  if (std::fflush(file) != 0) return;
#ifdef __linux__
  (void)::sync_file_range(::fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

std::expected<void, OsError> CloseFileToDisk(std::FILE* file) {
  int error = 0;
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(FromErrno(error));
  return {};
}

Expected<void> RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail("rename %s %s: %s", from, to, ErrnoText(errno));
  }
  return {};
}

bool CanReplaceRunningProgram() { return true; }

namespace {

// The name of the temporary file beside `target`: hidden, and short enough for any file
// system whatever the length of the target's name (a name that fits just so would not fit
// with a suffix after it).
std::string TempPattern(const std::filesystem::path& target) {
  constexpr size_t kKept = 64;
  std::string name = target.filename().string();
  if (name.size() > kKept) {
    size_t end = kKept;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return (target.parent_path() / ("." + name + ".XXXXXX")).string();
}

// Writes `content` into the open file, gives it `mode` and, with `flush`, puts it on the disk;
// closes it in every case. 0 on success, else the errno of the first step that failed.
int FillAndClose(int fd, mode_t mode, std::string_view content, bool flush) {
  bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && (!flush || ::fsync(fd) == 0);
  int error = written ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The exclusive write on a file system without hard links: the file is made under its own
// name, which claims it at once, and removed again when it cannot be filled.
Expected<void> CreateInPlace(const std::string& path, std::string_view content, mode_t mode,
                             bool flush) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail("create %s: %s", path, ErrnoText(errno));
  if (int error = FillAndClose(fd, mode, content, flush); error != 0) {
    ::unlink(path.c_str());
    return Fail("write %s: %s", path, ErrnoText(error));
  }
  return {};
}

}  // namespace

Expected<void> WriteFileAtomic(const std::string& path, std::string_view content,
                               const AtomicWriteOptions& options) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  struct stat old {};
  bool found = ::lstat(path.c_str(), &old) == 0;
  // A name that is taken is not written for nothing (callers try name after name); the link
  // below still decides a race.
  if (options.exclusive && found) return Fail("create %s: %s", path, ErrnoText(EEXIST));
  std::string temp = TempPattern(target);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail("create %s: %s", path, ErrnoText(errno));

  // Keep the bits of the file being replaced (a plain file only; a link's target is not ours).
  mode_t mode = static_cast<mode_t>(options.mode);
  if (found && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  if (int error = FillAndClose(fd, mode, content, options.flush); error != 0) {
    ::unlink(temp.c_str());
    return Fail("write %s: %s", path, ErrnoText(error));
  }
  if (options.exclusive) {
    // link, unlike rename, never replaces what is there.
    int linked = ::link(temp.c_str(), path.c_str());
    int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && (error == EPERM || error == EOPNOTSUPP)) {
      return CreateInPlace(path, content, mode, options.flush);
    }
    if (linked != 0) return Fail("create %s: %s", path, ErrnoText(error));
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return Fail("rename %s: %s", path, ErrnoText(error));
  }
  if (options.flush) SyncFolder(folder);
  return {};
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void PrepareSequentialRead(std::FILE* file) {
  std::setvbuf(file, nullptr, _IONBF, 0);
  // Only a hint: a system that does not take it reads as before.
  (void)::posix_fadvise(::fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::expected<std::FILE*, OsError> OpenRegularFile(const std::string& path) {
  auto refused = [](mode_t mode) {
    if (S_ISDIR(mode)) return OsError{ErrnoText(EISDIR), false};
    const char* what = S_ISFIFO(mode)                   ? "a FIFO"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "of another kind";
    return OsError{std::string("not a regular file (") + what + ")", false};
  };
  // A device may act on an open alone, so the type is known first.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(FromErrno(errno));
  if (!S_ISREG(before.st_mode)) return std::unexpected(refused(before.st_mode));
  // O_NONBLOCK: a FIFO put in its place meanwhile does not hold the open until a writer comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FromErrno(errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(FromErrno(error));
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return std::unexpected(refused(opened.st_mode));
  }
  // Reads of a plain file never wait; the flag goes so that stdio sees an ordinary descriptor.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(FromErrno(error));
  }
  return file;
}

std::expected<std::string, OsError> ReadFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FromErrno(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(FromErrno(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Expected<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open %s: %s", path, ErrnoText(errno));
  ::close(fd);
  auto bytes = ReadFileBytes(path);
  if (!bytes) return Fail("read %s: %s", path, bytes.error().text);
  return std::move(*bytes);
}

Expected<void> AppendToFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("open %s: %s", path, ErrnoText(errno));
  bool written = WriteAll(fd, content);
  int error = errno;
  ::close(fd);
  if (!written) return Fail("write %s: %s", path, ErrnoText(error));
  return {};
}

std::expected<void, OsError> RemoveFile(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return std::unexpected(FromErrno(errno));
  return {};
}

std::expected<EntryType, OsError> TypeOfEntry(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return EntryType::kMissing;
    return std::unexpected(FromErrno(errno));
  }
  if (S_ISLNK(info.st_mode)) return EntryType::kLink;
  if (S_ISDIR(info.st_mode)) return EntryType::kFolder;
  if (S_ISREG(info.st_mode)) return EntryType::kFile;
  return EntryType::kOther;
}

Expected<void> RemoveLink(const std::string& path) {
  auto type = TypeOfEntry(path);
  if (!type) return Fail("remove %s: %s", path, type.error().text);
  if (*type != EntryType::kLink) return Fail("remove %s: not a link", path);
  if (::unlink(path.c_str()) != 0) return Fail("remove %s: %s", path, ErrnoText(errno));
  return {};
}

Expected<void> RemoveTree(const std::string& path) {
  // Here remove_all removes a link as a link: it looks at every entry with lstat.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail("remove %s: %s", path, ec.message());
  return {};
}

Expected<void> SealExecutable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail("open %s: %s", path, ErrnoText(errno));
  struct stat st {};
  bool sealed = ::fstat(fd, &st) == 0;
  int error = sealed ? 0 : errno;
  if (sealed && !S_ISREG(st.st_mode)) {
    sealed = false;
    error = EINVAL;
  }
  if (sealed && (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)) {
    sealed = false;
    error = errno;
  }
  ::close(fd);
  if (!sealed) return Fail("write %s: %s", path, ErrnoText(error));
  return {};
}

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.Device = static_cast<uint64_t>(info.st_dev);
  identity.Inode = static_cast<uint64_t>(info.st_ino);
  identity.Size = static_cast<uint64_t>(info.st_size);
  identity.ModifiedNs = Nanoseconds(info.st_mtim);
  identity.ChangedNs = Nanoseconds(info.st_ctim);
  return identity;
}

}  // namespace

std::expected<FileIdentity, OsError> IdentifyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(FromErrno(errno));
  return IdentityOf(info);
}

std::expected<FileIdentity, OsError> IdentifyOpenFile(std::FILE* file) {
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0) return std::unexpected(FromErrno(errno));
  return IdentityOf(info);
}

std::expected<void, OsError> RefreshOpenFileIdentity(std::FILE* file, FileIdentity& identity) {
  auto now = IdentifyOpenFile(file);
  if (!now) return std::unexpected(now.error());
  identity = *now;
  return {};
}

FolderScanner::FolderScanner(const std::string& parent)
    : parent_(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

FolderScanner::~FolderScanner() {
  if (parent_ >= 0) ::close(static_cast<int>(parent_));
}

FolderScanner::FolderScanner(FolderScanner&& other) noexcept
    : parent_(std::exchange(other.parent_, -1)), device_(other.device_) {}

FolderScanner& FolderScanner::operator=(FolderScanner&& other) noexcept {
  if (this != &other) {
    if (parent_ >= 0) ::close(static_cast<int>(parent_));
    parent_ = std::exchange(other.parent_, -1);
    device_ = other.device_;
  }
  return *this;
}

FolderScan FolderScanner::Scan(const std::string& name,
                               const std::vector<std::string>& names) const {
  FolderScan scan;
  scan.Entries.resize(names.size());
  if (parent_ < 0) return scan;
  const int parent = static_cast<int>(parent_);
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return scan;
    scan.Type = EntryType::kMissing;
    for (auto& entry : scan.Entries) entry = ScannedEntry{};
    return scan;
  }
  scan.Type = S_ISLNK(info.st_mode)   ? EntryType::kLink
              : S_ISDIR(info.st_mode) ? EntryType::kFolder
              : S_ISREG(info.st_mode) ? EntryType::kFile
                                      : EntryType::kOther;
  if (*scan.Type != EntryType::kFolder) return scan;
  // Each answer is of the entry itself, whatever happens to the folder between two of them:
  // the device and inode come with it.
  std::string path = name + "/";
  for (size_t i = 0; i < names.size(); ++i) {
    path.resize(name.size() + 1);
    path += names[i];
    if (::fstatat(parent, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) scan.Entries[i] = ScannedEntry{};
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    ScannedEntry entry{.Type = EntryType::kFile};
    entry.Identity.Device = static_cast<uint64_t>(info.st_dev);
    entry.Identity.Inode = static_cast<uint64_t>(info.st_ino);
    entry.Identity.Size = static_cast<uint64_t>(info.st_size);
    entry.Identity.ModifiedNs = Nanoseconds(info.st_mtim);
    entry.Identity.ChangedNs = Nanoseconds(info.st_ctim);
    scan.Entries[i] = entry;
  }
  return scan;
}

void PrepareConsole() {}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace zandrel::platform
