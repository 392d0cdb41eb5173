#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "files/files.h"

namespace zandrel::files {

// What identifies one state of a file on disk: when any of these changes, the content may have.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;  // modification time, nanoseconds since the epoch
  int64_t ChangedNs = 0;   // status change time, nanoseconds since the epoch

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, following links.
Expected<FileIdentity> StatFileIdentity(const std::string& path);
// The identity of an open file (platform::OpenRegularFile), and the same with its size and
// times taken anew (RefreshOpenFileIdentity): a file that stood still while it was read.
Expected<FileIdentity> OpenFileIdentity(std::FILE* file);
Expected<FileIdentity> OpenFileIdentityNow(std::FILE* file, const FileIdentity& before);

// Remembers the MD5 of local files by their identity, so an unchanged file is not read again.
// The cache lives in one file; it is read once with Load and written with Save. A missing,
// unreadable or damaged cache file gives an empty cache, which the next Save rebuilds. Safe to
// use from several threads at once.
class ChecksumCache {
 public:
  // A file changed this recently is hashed but not remembered: its time stamps may not yet
  // tell a later change of the same second apart.
  static constexpr std::chrono::seconds kSettleTime{2};

  explicit ChecksumCache(std::filesystem::path file,
                         std::chrono::nanoseconds settle_time = kSettleTime)
      : file_(std::move(file)), settle_time_(settle_time) {}

  // Reads the cache file; returns false when it was missing or had to be discarded.
  bool Load();
  // The MD5 of the file at `path` (32 lower-case hex digits): the remembered one when the
  // file's identity still matches in every field, else the file is read and hashed (see
  // FileMd5: only a regular file is read, and `cancelled` can stop the hash between pieces).
  Expected<std::string> Md5(const std::string& path, const HashCancelled& cancelled = {});
  // The remembered MD5 of the file at `path` when `identity` (its identity, just taken with
  // StatFileIdentity) is the remembered one in every field, which counts as a hit; nothing
  // otherwise, and nothing is counted or read: Md5 then hashes the file. Lets a caller that
  // has looked at the file already tell an unchanged one without looking again. A checksum
  // hashed in this run (Md5, Hashed) is answered as well, without counting a hit.
  std::optional<std::string> Remembered(const std::string& path, const FileIdentity& identity);
  // The same without counting a hit: for a file the program wrote itself (a marker), which the
  // counts of the library's files leave out.
  std::optional<std::string> Recalled(const std::string& path, const FileIdentity& identity);
  // Whether an entry for `path` is held, whatever the file is now; nothing is counted or moved.
  bool Holds(const std::string& path) const;
  // The two halves of Md5, for a caller that reads and hashes the file itself. Known gives
  // the remembered checksum of the file as it is now (a hit); on a miss, nothing, with the
  // identity to pass to Hashed in `before` when the file could be looked at.
  std::optional<std::string> Known(const std::string& path, std::optional<FileIdentity>& before);
  // The same for the file at `path` whose identity the caller just took (of the file it opened).
  std::optional<std::string> KnownAs(const std::string& path, const FileIdentity& identity);
  // Remembers `md5`, just hashed from the file at `path`, when the file still is `before`.
  void Hashed(const std::string& path, const FileIdentity& before, const std::string& md5);
  // The same with the file's identity after the read, taken by the caller of the file it read.
  void Hashed(const std::string& path, const FileIdentity& before, const FileIdentity& after,
              const std::string& md5);
  // Remembers the MD5 of a file that was just written whole with content of that MD5 (a
  // download checked against it while it streamed), so that the next run need not read it.
  // The file is looked at again when the cache is saved: it is kept only when it has not
  // changed since.
  void Remember(const std::string& path, std::string_view md5);
  // Writes the cache file (through a temporary file, replaced in one step). With `complete`,
  // only the files asked for or remembered since Load are kept, so files gone from the library
  // drop out; otherwise the entries not asked for are kept as well. A cache that would be
  // written as it was loaded (every file asked for was remembered and unchanged) is not
  // written again.
  Expected<void> Save(bool complete);

  // Counts since Load, for reports and tests.
  size_t hits() const;
  size_t misses() const;

 private:
  struct Entry {
    FileIdentity Identity;
    std::string Md5;
    // Hashed in this run (a miss already counted), so a later Remembered is no hit.
    bool HashedNow = false;
  };

  // The entry of `path` when its identity is `identity`; a file asked for moves from the
  // loaded entries to the used ones.
  const Entry* FindLocked(const std::string& path, const FileIdentity& identity);

  std::filesystem::path file_;
  std::chrono::nanoseconds settle_time_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> loaded_;
  std::unordered_map<std::string, Entry> used_;
  std::unordered_map<std::string, Entry> written_;  // Remember'ed, checked again by Save
  size_t hits_ = 0;
  size_t misses_ = 0;
  // Whether the entries differ from the cache file's since Load.
  bool changed_ = true;
};

}  // namespace zandrel::files
