#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace {

using win::ErrorText;
using win::FileApiPath;

OsError LastOsError() {
  DWORD code = ::GetLastError();
  return OsError{ErrorText(code), win::IsMissing(code)};
}

// Windows refuses to open a folder as a file with "access denied"; the message of
// ERROR_DIRECTORY_NOT_SUPPORTED (ErrnoText(EISDIR)) says what is wrong.
bool IsFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An open handle, closed when it goes out of scope.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void Close() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

bool WriteAllTo(HANDLE h, std::string_view content) {
  while (!content.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, content.data(), chunk, &written, nullptr)) return false;
    content.remove_prefix(written);
  }
  return true;
}

int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A file time (100-ns steps since 1601) in nanoseconds since 1970, the system clock's epoch
// that callers compare it with. In nanoseconds since 1601 it would not fit in 64 bits.
int64_t FileTimeNs(LARGE_INTEGER time) {
  constexpr int64_t kStepsFrom1601To1970 = 116'444'736'000'000'000;
  return (time.QuadPart - kStepsFrom1601To1970) * 100;
}

}  // namespace

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(content.size(), 1u << 30));
    int n = ::_write(fd, content.data(), chunk);
    if (n < 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Expected<void> WriteFileAtomic(const std::string& path, std::string_view content,
                               const AtomicWriteOptions& options) {
  std::wstring target = FileApiPath(path);
  std::random_device random;
  std::wstring temp;
  Handle file(INVALID_HANDLE_VALUE);
  for (int attempt = 0; attempt < 16 && !file.ok(); ++attempt) {
    // Beside the target, so that the rename stays on one volume.
    size_t slash = target.find_last_of(L'\\');
    std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    temp = folder + L"." + name + win::Widen(fmt::format(".{:08x}.tmp", random()));
    file.h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!file.ok() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.ok()) return Fail("create %s: %s", DisplayPath(path), ErrorText(::GetLastError()));

  bool written = WriteAllTo(file.h, content) && (!options.flush || ::FlushFileBuffers(file.h));
  DWORD error = ::GetLastError();
  file.Close();
  if (!written) {
    ::DeleteFileW(temp.c_str());
    return Fail("write %s: %s", DisplayPath(path), ErrorText(error));
  }
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk. A link at the target
  // is replaced, never written through; without MOVEFILE_REPLACE_EXISTING nothing is replaced.
  DWORD flags = (options.exclusive ? 0 : MOVEFILE_REPLACE_EXISTING) |
                (options.flush ? MOVEFILE_WRITE_THROUGH : 0);
  if (!::MoveFileExW(temp.c_str(), target.c_str(), flags)) {
    error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Fail(options.exclusive ? "create %s: %s" : "rename %s: %s", DisplayPath(path),
                ErrorText(error));
  }
  return {};
}

Expected<void> RenameFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(FileApiPath(from).c_str(), FileApiPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail("rename %s %s: %s", DisplayPath(from), DisplayPath(to),
                ErrorText(::GetLastError()));
  }
  return {};
}

void StartWritingToDisk(std::FILE*, uint64_t, uint64_t) {}

std::expected<void, OsError> CloseFileToDisk(std::FILE* file) {
  std::optional<OsError> error;
  if (std::fflush(file) != 0) {
    error = OsError{LastErrorText(errno)};
  } else if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))))) {
    error = LastOsError();
  }
  if (std::fclose(file) != 0 && !error) error = OsError{LastErrorText(errno)};
  if (error) return std::unexpected(*error);
  return {};
}

bool CanReplaceRunningProgram() { return false; }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  bool read = false, write = false, append = false, exclusive = false, plus = false;
  for (const char* m = mode; *m != '\0'; ++m) {
    switch (*m) {
      case 'r':
        read = true;
        break;
      case 'w':
        write = true;
        break;
      case 'a':
        append = true;
        break;
      case 'x':
        exclusive = true;
        break;
      case '+':
        plus = true;
        break;
      default:
        break;
    }
  }
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  int flags = _O_BINARY;
  if (read) {
    access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
    flags |= plus ? _O_RDWR : _O_RDONLY;
  } else if (write) {
    access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
    disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
    flags |= plus ? _O_RDWR : _O_WRONLY;
  } else if (append) {
    access = FILE_APPEND_DATA | (plus ? GENERIC_READ : 0);
    disposition = OPEN_ALWAYS;
    flags |= _O_APPEND | (plus ? _O_RDWR : _O_WRONLY);
  } else {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    errno = EINVAL;
    return nullptr;
  }
  HANDLE h = ::CreateFileW(FileApiPath(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return nullptr;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    errno = EMFILE;
    return nullptr;
  }
  std::string crt_mode = read    ? (plus ? "r+b" : "rb")
                         : write ? (plus ? "w+b" : "wb")
                                 : (plus ? "a+b" : "ab");
  std::FILE* file = ::_fdopen(fd, crt_mode.c_str());
  if (file == nullptr) ::_close(fd);
  return file;
}

// Windows takes its read-ahead hint only when a file is opened (FILE_FLAG_SEQUENTIAL_SCAN).
void PrepareSequentialRead(std::FILE* file) { std::setvbuf(file, nullptr, _IONBF, 0); }

std::expected<std::FILE*, OsError> OpenRegularFile(const std::string& path) {
  std::wstring wide = FileApiPath(path);
  if (IsFolder(wide)) return std::unexpected(OsError{ErrnoText(EISDIR), false});
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return std::unexpected(LastOsError());
  // A pipe, a console or another device opens like a file; only a file on a disk is read.
  if (::GetFileType(file.h) != FILE_TYPE_DISK) {
    return std::unexpected(OsError{"not a regular file (a device)", false});
  }
  // The basic information, not GetFileInformationByHandle: that one also asks the volume for
  // its serial number, which Wine answers from another process.
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(file.h, FileBasicInfo, &info, sizeof info)) {
    return std::unexpected(LastOsError());
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(OsError{ErrnoText(EISDIR), false});
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_BINARY | _O_RDONLY);
  if (fd < 0) return std::unexpected(OsError{ErrnoText(EMFILE), false});
  file.h = INVALID_HANDLE_VALUE;  // the descriptor owns it now
  std::FILE* stream = ::_fdopen(fd, "rb");
  if (stream == nullptr) {
    int error = errno;
    ::_close(fd);
    return std::unexpected(OsError{ErrnoText(error), false});
  }
  return stream;
}

std::expected<std::string, OsError> ReadFileBytes(const std::string& path) {
  if (IsFolder(FileApiPath(path))) return std::unexpected(OsError{ErrnoText(EISDIR), false});
  Handle file(::CreateFileW(FileApiPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return std::unexpected(LastOsError());
  std::string text;
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) {
      return std::unexpected(LastOsError());
    }
    if (got == 0) break;
    text.append(buffer, got);
  }
  return text;
}

Expected<std::string> ReadWholeFile(const std::string& path) {
  {
    Handle probe(::CreateFileW(FileApiPath(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.ok()) {
      DWORD error = ::GetLastError();
      if (IsFolder(FileApiPath(path)))
        return Fail("read %s: %s", DisplayPath(path), ErrnoText(EISDIR));
      return Fail("open %s: %s", DisplayPath(path), ErrorText(error));
    }
  }
  auto bytes = ReadFileBytes(path);
  if (!bytes) return Fail("read %s: %s", DisplayPath(path), bytes.error().text);
  return std::move(*bytes);
}

Expected<void> AppendToFile(const std::string& path, std::string_view content) {
  // FILE_APPEND_DATA alone: every write goes to the end at once, as O_APPEND does.
  Handle file(::CreateFileW(FileApiPath(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return Fail("open %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  if (!WriteAllTo(file.h, content))
    return Fail("write %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  return {};
}

std::expected<void, OsError> RemoveFile(const std::string& path) {
  if (!::DeleteFileW(FileApiPath(path).c_str())) return std::unexpected(LastOsError());
  return {};
}

namespace {

// The tag of the reparse point at `path`; one that cannot be read counts as a link's, the
// side on which nothing is followed.
DWORD ReparseTag(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return IO_REPARSE_TAG_SYMLINK;
  ::FindClose(find);
  return data.dwReserved0;
}

// A reparse point that stands for another name is a link; others (cloud placeholders of
// OneDrive, deduplicated files) are the files and folders they hold.
EntryType TypeOf(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag)) {
    return EntryType::kLink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::kOther;
  return EntryType::kFile;
}

// Attributes and reparse tag of the entry at `path`; false with GetLastError set when it
// cannot be asked.
bool Describe(const std::wstring& path, DWORD& attributes, DWORD& tag) {
  attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ReparseTag(path) : 0;
  return true;
}

// Removes one entry: a link or a file itself, a folder after its content. The first entry
// that stays is kept in `failed` with its error code.
void RemoveEntry(const std::wstring& path, DWORD attributes, DWORD tag,
                 std::pair<std::wstring, DWORD>& failed) {
  if (TypeOf(attributes, tag) == EntryType::kFolder) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        DWORD child_tag =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
        RemoveEntry(path + L"\\" + std::wstring(name), data.dwFileAttributes, child_tag, failed);
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
    }
  }
  // On a link to a folder or a junction RemoveDirectoryW removes the link, not its target.
  bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                              : ::DeleteFileW(path.c_str());
  DWORD code = removed ? 0 : ::GetLastError();
  if (!removed && !win::IsMissing(code) && failed.second == 0) failed = {path, code};
}

}  // namespace

std::expected<EntryType, OsError> TypeOfEntry(const std::string& path) {
  DWORD attributes = 0, tag = 0;
  if (!Describe(FileApiPath(path), attributes, tag)) {
    OsError error = LastOsError();
    if (error.missing) return EntryType::kMissing;
    return std::unexpected(error);
  }
  return TypeOf(attributes, tag);
}

Expected<void> RemoveLink(const std::string& path) {
  std::wstring wide = FileApiPath(path);
  DWORD attributes = 0, tag = 0;
  if (!Describe(wide, attributes, tag)) {
    return Fail("remove %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  }
  if (TypeOf(attributes, tag) != EntryType::kLink)
    return Fail("remove %s: not a link", DisplayPath(path));
  bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(wide.c_str())
                                                              : ::DeleteFileW(wide.c_str());
  if (!removed) return Fail("remove %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  return {};
}

Expected<void> RemoveTree(const std::string& path) {
  std::wstring wide = FileApiPath(path);
  DWORD attributes = 0, tag = 0;
  if (!Describe(wide, attributes, tag)) {
    DWORD code = ::GetLastError();
    if (win::IsMissing(code)) return {};
    return Fail("remove %s: %s", DisplayPath(path), ErrorText(code));
  }
  std::pair<std::wstring, DWORD> failed{L"", 0};
  RemoveEntry(wide, attributes, tag, failed);
  if (failed.second != 0) {
    return Fail("remove %s: %s", DisplayPath(win::Narrow(failed.first)), ErrorText(failed.second));
  }
  return {};
}

Expected<void> SealExecutable(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
  Handle file(::CreateFileW(FileApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!file.ok()) return Fail("open %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.h, &info)) {
    return Fail("write %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Fail("write %s: %s", DisplayPath(path), ErrnoText(EINVAL));
  }
  if (!::FlushFileBuffers(file.h))
    return Fail("write %s: %s", DisplayPath(path), ErrorText(::GetLastError()));
  return {};
}

namespace {

std::expected<FileIdentity, OsError> IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::unexpected(LastOsError());
  FILE_BASIC_INFO basic{};
  bool have_basic = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  FileIdentity identity;
  identity.Device = info.dwVolumeSerialNumber;
  identity.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  LARGE_INTEGER written;
  written.LowPart = info.ftLastWriteTime.dwLowDateTime;
  written.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
  identity.ModifiedNs = FileTimeNs(written);
  identity.ChangedNs = have_basic ? FileTimeNs(basic.ChangeTime) : identity.ModifiedNs;
  return identity;
}

HANDLE HandleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

}  // namespace

std::expected<FileIdentity, OsError> IdentifyFile(const std::string& path) {
  Handle file(::CreateFileW(FileApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.ok()) return std::unexpected(LastOsError());
  return IdentityOfHandle(file.h);
}

std::expected<FileIdentity, OsError> IdentifyOpenFile(std::FILE* file) {
  return IdentityOfHandle(HandleOf(file));
}

std::expected<void, OsError> RefreshOpenFileIdentity(std::FILE* file, FileIdentity& identity) {
  HANDLE h = HandleOf(file);
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return std::unexpected(LastOsError());
  }
  identity.Size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  identity.ModifiedNs = FileTimeNs(basic.LastWriteTime);
  identity.ChangedNs = FileTimeNs(basic.ChangeTime);
  return {};
}

FolderScanner::FolderScanner(const std::string& parent) {
  // Links on the way to the parent are followed, as every path of the library is; what the
  // volume's serial number is asked of stays open, so it stays that volume's.
  HANDLE h = ::CreateFileW(FileApiPath(parent).c_str(),
                           FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(h);
    return;
  }
  parent_ = reinterpret_cast<intptr_t>(h);
  device_ = info.dwVolumeSerialNumber;
}

FolderScanner::~FolderScanner() {
  if (parent_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(parent_));
}

FolderScanner::FolderScanner(FolderScanner&& other) noexcept
    : parent_(std::exchange(other.parent_, -1)), device_(other.device_) {}

FolderScanner& FolderScanner::operator=(FolderScanner&& other) noexcept {
  if (this != &other) {
    if (parent_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(parent_));
    parent_ = std::exchange(other.parent_, -1);
    device_ = other.device_;
  }
  return *this;
}

FolderScan FolderScanner::Scan(const std::string& name,
                               const std::vector<std::string>& names) const {
  FolderScan scan;
  scan.Entries.resize(names.size());
  if (parent_ == -1) return scan;
  std::wstring wide = win::Widen(name);
  UNICODE_STRING object_name{static_cast<USHORT>(wide.size() * sizeof(wchar_t)),
                             static_cast<USHORT>(wide.size() * sizeof(wchar_t)), wide.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE,
                             reinterpret_cast<HANDLE>(parent_), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE raw = INVALID_HANDLE_VALUE;
  // Relative to the parent held open, so on its volume; the folder itself, not what a link or
  // a mount point there stands for.
  NTSTATUS status = ::NtCreateFile(
      &raw, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT |
          FILE_OPEN_FOR_BACKUP_INTENT,
      nullptr, 0);
  if (status != 0) {
    if (::RtlNtStatusToDosError(status) == ERROR_FILE_NOT_FOUND) {
      scan.Type = EntryType::kMissing;
      for (auto& entry : scan.Entries) entry = ScannedEntry{};
    }
    return scan;
  }
  Handle folder(raw);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(folder.h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return scan;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link is told as one; another reparse point (a cloud placeholder) is left to the paths.
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) scan.Type = EntryType::kLink;
    return scan;
  }
  scan.Type = EntryType::kFolder;
  std::vector<std::wstring> wanted;
  wanted.reserve(names.size());
  for (const auto& n : names) wanted.push_back(win::Widen(n));
  // One query: what does not fit, or is spelled otherwise on disk, is not told.
  std::vector<uint64_t> buffer(8 * 1024);
  if (!::GetFileInformationByHandleEx(folder.h, FileIdBothDirectoryRestartInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(uint64_t)))) {
    return scan;
  }
  const char* at = reinterpret_cast<const char*>(buffer.data());
  while (true) {
    const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
    std::wstring_view entry_name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info->FileAttributes & kNotPlain) == 0 && info->FileId.QuadPart != 0) {
      for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] != entry_name) continue;
        ScannedEntry entry{.Type = EntryType::kFile};
        entry.Identity.Device = device_;
        entry.Identity.Inode = static_cast<uint64_t>(info->FileId.QuadPart);
        entry.Identity.Size = static_cast<uint64_t>(info->EndOfFile.QuadPart);
        entry.Identity.ModifiedNs = FileTimeNs(info->LastWriteTime);
        entry.Identity.ChangedNs = FileTimeNs(info->ChangeTime);
        scan.Entries[i] = entry;
      }
    }
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return scan;
}

namespace {

// Whether a standard handle leads somewhere: a console, a pipe or a file.
bool Usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Points a standard stream (its handle, its C descriptor and so its FILE and the C++ stream
// that writes through it) at the console device `device` ("CONOUT$" or "CONIN$").
void ReopenOnConsole(DWORD id, const wchar_t* device, int fd, FILE* stream) {
  HANDLE h = ::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  ::SetStdHandle(id, h);
  int opened =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(h), fd == 0 ? _O_RDONLY | _O_TEXT : _O_TEXT);
  if (opened < 0) return;
  std::fflush(stream);
  // The standard descriptor gets a copy of the handle. `opened` stays open: closing it would
  // close the standard handle.
  if (opened != fd) ::_dup2(opened, fd);
  std::clearerr(stream);
}

}  // namespace

void PrepareConsole() {
  // zandrel.exe is a GUI program: started from the Start menu or the session, no console
  // window opens. Started from a terminal, Windows gives it no standard streams, so it writes
  // to its parent's console instead. Pipes and files that it inherits (redirection, tests) are
  // kept as they are.
  struct Stream {
    DWORD id;
    const wchar_t* device;
    int fd;
    FILE* stream;
  };
  const Stream streams[] = {{STD_INPUT_HANDLE, L"CONIN$", 0, stdin},
                            {STD_OUTPUT_HANDLE, L"CONOUT$", 1, stdout},
                            {STD_ERROR_HANDLE, L"CONOUT$", 2, stderr}};
  bool missing = false;
  for (const auto& s : streams) {
    if (s.fd != 0 && !Usable(::GetStdHandle(s.id))) missing = true;
  }
  if (missing && ::GetConsoleWindow() == nullptr && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    for (const auto& s : streams) {
      if (!Usable(::GetStdHandle(s.id))) ReopenOnConsole(s.id, s.device, s.fd, s.stream);
    }
  }
  ::SetConsoleOutputCP(CP_UTF8);
}

void WriteStderr(std::string_view text) {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    std::wstring wide = win::Widen(text);
    DWORD written = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteAllTo(h, text);
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace zandrel::platform
