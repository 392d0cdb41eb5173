#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zandrel::platform {

// A failed file-system call: the system's text for it ("No such file or directory", from
// errno on Linux, from GetLastError on Windows) and whether the entry was missing.
struct OsError {
  std::string text;
  bool missing = false;
};

struct AtomicWriteOptions {
  // Permission bits of a newly made file (POSIX); an existing file's bits are kept.
  unsigned mode = 0644;
  // Whether the new bytes and the rename are flushed to the disk before the call returns. Off
  // only for files that are cheap to lose (a cache): the replacement stays atomic either way.
  bool flush = true;
  // Makes the file only where nothing is at `path` yet (not even a link): creating it claims
  // the name, so that of two writers at once exactly one succeeds. The other fails ("create
  // <path>: File exists"); a caller tells that case from others by finding an entry at `path`.
  // The bytes are whole when the name appears (the temporary file is linked into place), except
  // on a file system without hard links (FAT), where the file is created under its own name
  // and written there.
  bool exclusive = false;
};

// Replaces `path` with `content` so that a reader sees either the old file whole or the new
// one whole, also after a full disk, a crash or a kill: the bytes go to a temporary file beside
// the target, are flushed to the disk, and the temporary file is renamed over the target. A
// symbolic link at `path` is replaced by a plain file, never written through. On failure the
// old file is untouched and no temporary file is left. Every file the program writes whole goes
// through here; logs that grow line by line use AppendToFile.
Expected<void> WriteFileAtomic(const std::string& path, std::string_view content,
                               const AtomicWriteOptions& options = {});

// Writes all of `content` to the open descriptor, going on after interruptions and short
// writes; false (errno set) when the system refuses.
bool WriteAll(int fd, std::string_view content);

// fopen with a UTF-8 path (the wide-character call on Windows); errno tells why on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Writes out what the stdio buffer of `file` holds, makes the system put the file's bytes on
// the disk (fsync, FlushFileBuffers), and closes it, in every case. Fails with the system's
// text of the first step that failed.
std::expected<void, OsError> CloseFileToDisk(std::FILE* file);

// Hands what `file` holds so far to the system and asks it to start writing the bytes from
// `offset` to the disk, without waiting: a later CloseFileToDisk then has little left to wait
// for. Nothing where the system has no such call; errors only mean the work is left to
// CloseFileToDisk.
void StartWritingToDisk(std::FILE* file, uint64_t offset, uint64_t length);

// Opens a plain file for reading in binary mode, following links to it. Anything else at
// `path` (a FIFO, a device, a socket, a folder, or a link to one of them) is refused without
// reading from it: its type is looked at before it is opened, it is opened so that the open
// cannot block, and the open file is checked again, so that an entry swapped in between is
// refused as well. The error text of a refused entry says what it is ("Is a directory", "not a
// regular file (a FIFO)").
std::expected<std::FILE*, OsError> OpenRegularFile(const std::string& path);

// Readies a file from OpenRegularFile for being read once from start to end in large pieces:
// no stdio buffer (each read goes straight to the caller's memory) and, where the system
// takes the hint, a larger read-ahead from the disk.
void PrepareSequentialRead(std::FILE* file);

// The whole content of a file. A folder at `path` is an error, not an empty file.
std::expected<std::string, OsError> ReadFileBytes(const std::string& path);

// The whole content of a file; errors read "open <path>: <reason>" or "read <path>: <reason>".
Expected<std::string> ReadWholeFile(const std::string& path);

// Appends `content` to the file (made when missing) with one write, so that lines of several
// threads or processes never interleave.
Expected<void> AppendToFile(const std::string& path, std::string_view content);

// Deletes a file (not a folder).
std::expected<void, OsError> RemoveFile(const std::string& path);

// What a path names, a link at it not followed. On Windows every reparse point that stands
// for another name (a symbolic link, a junction, a mount point) is a link: std::filesystem's
// symlink_status there follows them all, so code that must never go through a link asks here.
enum class EntryType { kMissing, kFile, kFolder, kLink, kOther };
std::expected<EntryType, OsError> TypeOfEntry(const std::string& path);

// Removes the link at `path` itself, never what it points to (on Windows a link to a folder or
// a junction with RemoveDirectoryW, a link to a file with DeleteFileW). Anything but a link
// is refused.
Expected<void> RemoveLink(const std::string& path);

// Removes the folder at `path` with everything in it. Links in it (and a link at `path`) are
// removed as links, never followed. Nothing at `path` is success. On failure what could be
// removed is gone; the error names the first entry that stayed.
Expected<void> RemoveTree(const std::string& path);

// Renames the file at `from` to `to`, replacing a file there, and returns once the change is
// on the disk where the system offers that (MoveFileExW with write-through on Windows).
// Errors read "rename <from> <to>: <reason>".
Expected<void> RenameFile(const std::string& from, const std::string& to);

// Whether another file can be renamed over the file of a running program (POSIX). Windows
// refuses that, and deleting it, but lets the running program's file itself be renamed: an
// update there moves it aside first.
bool CanReplaceRunningProgram();

// Makes the file at `path` the executable the self-update puts in place: a plain file (a link
// is refused, never followed), executable where the system has such a bit, its bytes on the
// disk.
Expected<void> SealExecutable(const std::string& path);

// What tells a changed file from an unchanged one without reading it.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;  // nanoseconds since 1970, as the system clock counts
  int64_t ChangedNs = 0;
};
std::expected<FileIdentity, OsError> IdentifyFile(const std::string& path);
// The identity of an open file (from OpenRegularFile), as IdentifyFile gives it by its path.
std::expected<FileIdentity, OsError> IdentifyOpenFile(std::FILE* file);
// Takes the size and times of the open file anew into `identity`, which IdentifyOpenFile gave
// of the same file: its volume and index stay while it is open (and on Windows asking for the
// volume's serial number again would mean asking the volume).
std::expected<void, OsError> RefreshOpenFileIdentity(std::FILE* file, FileIdentity& identity);

// What one look at a folder tells of the folder and of some of its entries.
struct ScannedEntry {
  EntryType Type = EntryType::kMissing;  // kMissing or kFile
  FileIdentity Identity;                 // of a kFile, as IdentifyFile gives it
};
struct FolderScan {
  // The folder itself, as TypeOfEntry tells it; nothing when the look did not tell.
  std::optional<EntryType> Type;
  // For each entry asked for, in order: a plain file (not a link) with its identity, or a
  // missing one; nothing when the look did not tell (a link, a folder, a name the system
  // spells otherwise, an error), which the caller then asks about by its path.
  std::vector<std::optional<ScannedEntry>> Entries;
};

// Looks at folders directly under one folder (the parent), each with a few of its entries, in
// few system calls: on Windows one directory query of the folder, opened relative to the
// parent without following a link, gives every file's identity, and the volume is asked for
// its serial number once, of the parent held open (a folder that is not a link, nor a mount
// point, is on its parent's volume, and so is a file in it that is not a link); on POSIX an
// fstatat of each entry beside the parent's descriptor. Nothing here is trusted beyond what
// IdentifyFile would give: an entry the look cannot vouch for is not told.
class FolderScanner {
 public:
  explicit FolderScanner(const std::string& parent);
  ~FolderScanner();
  FolderScanner(FolderScanner&& other) noexcept;
  FolderScanner& operator=(FolderScanner&& other) noexcept;
  FolderScanner(const FolderScanner&) = delete;
  FolderScanner& operator=(const FolderScanner&) = delete;

  // The folder `name` (a plain name, no separator) under the parent and its entries `names`
  // (plain names as well). With a parent that could not be opened, nothing is told.
  FolderScan Scan(const std::string& name, const std::vector<std::string>& names) const;

 private:
  intptr_t parent_ = -1;  // the parent held open: a HANDLE on Windows, a descriptor on POSIX
  uint64_t device_ = 0;   // the parent's volume (Windows)
};

// Windows: gives a GUI program started from a terminal that terminal's console as its
// standard streams (inherited pipes and files stay), and makes the console show the program's
// UTF-8 output as such. Nothing on POSIX.
void PrepareConsole();

// The standard error stream, written unbuffered with one call per text.
void WriteStderr(std::string_view text);
// Whether the standard error stream is a terminal (a console on Windows).
bool StderrIsTerminal();
// The width of the terminal behind the standard error stream; 0 when unknown.
int TerminalColumns();

}  // namespace zandrel::platform
