#include "files/checksum_cache.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/file_handle.h"
#include "files/files.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace zandrel::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "zandrel checksums 1";

bool IsMd5(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Splits off the text up to the next space; false when there is none.
bool NextField(std::string_view& line, std::string_view& field) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  field = line.substr(0, space);
  line.remove_prefix(space + 1);
  return true;
}

template <typename Number>
bool NextNumber(std::string_view& line, Number& value) {
  std::string_view field;
  if (!NextField(line, field) || field.empty()) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

// "md5 device inode size modified changed path"; false when the line is not one.
bool ParseLine(std::string_view line, std::string& path, FileIdentity& identity, std::string& md5) {
  std::string_view digest;
  if (!NextField(line, digest) || !IsMd5(digest)) return false;
  if (!NextNumber(line, identity.Device) || !NextNumber(line, identity.Inode) ||
      !NextNumber(line, identity.Size) || !NextNumber(line, identity.ModifiedNs) ||
      !NextNumber(line, identity.ChangedNs)) {
    return false;
  }
  if (line.empty()) return false;
  md5.assign(digest);
  path.assign(line);
  return true;
}

// Whether the file's time stamps are old enough to tell any later change apart.
bool Settled(const FileIdentity& identity, std::chrono::nanoseconds settle_time) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  int64_t latest = std::max(identity.ModifiedNs, identity.ChangedNs);
  return latest <= now - settle_time.count();
}

}  // namespace

namespace {

FileIdentity FromPlatform(const platform::FileIdentity& found) {
  FileIdentity identity;
  identity.Device = found.Device;
  identity.Inode = found.Inode;
  identity.Size = found.Size;
  identity.ModifiedNs = found.ModifiedNs;
  identity.ChangedNs = found.ChangedNs;
  return identity;
}

platform::FileIdentity ToPlatform(const FileIdentity& identity) {
  return platform::FileIdentity{identity.Device, identity.Inode, identity.Size, identity.ModifiedNs,
                                identity.ChangedNs};
}

}  // namespace

Expected<FileIdentity> StatFileIdentity(const std::string& path) {
  auto found = platform::IdentifyFile(path);
  if (!found) return Fail("stat %s: %s", path, found.error().text);
  return FromPlatform(*found);
}

Expected<FileIdentity> OpenFileIdentity(std::FILE* file) {
  auto found = platform::IdentifyOpenFile(file);
  if (!found) return Fail("stat: %s", found.error().text);
  return FromPlatform(*found);
}

Expected<FileIdentity> OpenFileIdentityNow(std::FILE* file, const FileIdentity& before) {
  platform::FileIdentity now = ToPlatform(before);
  if (auto refreshed = platform::RefreshOpenFileIdentity(file, now); !refreshed) {
    return Fail("stat: %s", refreshed.error().text);
  }
  return FromPlatform(now);
}

bool ChecksumCache::Load() {
  std::unordered_map<std::string, Entry> entries;
  bool usable = false;
  // Read in one go and split here: the cache of a large library has tens of thousands of lines.
  if (auto bytes = platform::ReadFileBytes(platform::Utf8Path(file_))) {
    std::string_view text = *bytes;
    entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    std::string path;
    Entry entry;
    bool header = true;
    usable = true;
    while (usable && !text.empty()) {
      size_t end = text.find('\n');
      // A last line without its line break was cut off, perhaps inside its path.
      if (end == std::string_view::npos) {
        usable = header && text == kHeader;
        header = false;
        break;
      }
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end + 1);
      if (header) {
        usable = line == kHeader;
        header = false;
        continue;
      }
      usable = ParseLine(line, path, entry.Identity, entry.Md5);
      if (usable) entries.insert_or_assign(path, entry);
    }
    usable = usable && !header;
  }
  if (!usable) entries.clear();
  std::lock_guard lock(mutex_);
  loaded_ = std::move(entries);
  used_.clear();
  hits_ = 0;
  misses_ = 0;
  changed_ = !usable;
  return usable;
}

const ChecksumCache::Entry* ChecksumCache::FindLocked(const std::string& path,
                                                      const FileIdentity& identity) {
  if (auto node = loaded_.extract(path)) used_.insert_or_assign(path, std::move(node.mapped()));
  auto found = used_.find(path);
  if (found == used_.end() || found->second.Identity != identity) return nullptr;
  return &found->second;
}

std::optional<std::string> ChecksumCache::Remembered(const std::string& path,
                                                     const FileIdentity& identity) {
  std::lock_guard lock(mutex_);
  const Entry* entry = FindLocked(path, identity);
  if (entry == nullptr) return std::nullopt;
  if (!entry->HashedNow) ++hits_;
  return entry->Md5;
}

std::optional<std::string> ChecksumCache::Recalled(const std::string& path,
                                                   const FileIdentity& identity) {
  std::lock_guard lock(mutex_);
  const Entry* entry = FindLocked(path, identity);
  if (entry == nullptr) return std::nullopt;
  return entry->Md5;
}

bool ChecksumCache::Holds(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return used_.contains(path) || loaded_.contains(path);
}

std::optional<std::string> ChecksumCache::Known(const std::string& path,
                                                std::optional<FileIdentity>& before) {
  before.reset();
  auto identity = StatFileIdentity(path);
  // A file that cannot even be looked at is read the plain way, which gives its error.
  if (!identity) return std::nullopt;
  before = *identity;
  return KnownAs(path, *identity);
}

std::optional<std::string> ChecksumCache::KnownAs(const std::string& path,
                                                  const FileIdentity& identity) {
  std::lock_guard lock(mutex_);
  if (const Entry* entry = FindLocked(path, identity)) {
    ++hits_;
    return entry->Md5;
  }
  ++misses_;
  // An entry of another state of the file is out of date.
  if (used_.erase(path) > 0) changed_ = true;
  return std::nullopt;
}

void ChecksumCache::Hashed(const std::string& path, const FileIdentity& before,
                           const std::string& md5) {
  // Remembered only when the file stood still while it was read and has settled since, and
  // when its name fits on one line of the cache file.
  if (auto after = StatFileIdentity(path)) Hashed(path, before, *after, md5);
}

void ChecksumCache::Hashed(const std::string& path, const FileIdentity& before,
                           const FileIdentity& after, const std::string& md5) {
  if (after == before && Settled(after, settle_time_) &&
      path.find_first_of("\r\n") == std::string::npos) {
    std::lock_guard lock(mutex_);
    used_.insert_or_assign(path, Entry{after, md5, true});
    changed_ = true;
  }
}

Expected<std::string> ChecksumCache::Md5(const std::string& path, const HashCancelled& cancelled) {
  // The file is opened once: its identity before and after the read is that of the file read.
  auto opened = platform::OpenRegularFile(path);
  if (!opened) return Fail("open %s: %s", platform::DisplayPath(path), opened.error().text);
  FilePtr file(*opened);
  auto before = OpenFileIdentity(file.get());
  if (before) {
    if (auto known = KnownAs(path, *before)) return *known;
  }
  auto md5 = OpenFileMd5(file.get(), path, cancelled);
  if (md5 && before) {
    if (auto after = OpenFileIdentityNow(file.get(), *before)) Hashed(path, *before, *after, *md5);
  }
  return md5;
}

void ChecksumCache::Remember(const std::string& path, std::string_view md5) {
  if (md5.size() != 32 || path.find_first_of("\r\n") != std::string::npos) return;
  auto identity = StatFileIdentity(path);
  std::lock_guard lock(mutex_);
  // Whatever was known of the path before is out of date now.
  if (loaded_.erase(path) + used_.erase(path) > 0) changed_ = true;
  if (!identity) {
    written_.erase(path);
    return;
  }
  written_.insert_or_assign(path, Entry{*identity, platform::AsciiLower(md5)});
}

Expected<void> ChecksumCache::Save(bool complete) {
  std::unordered_map<std::string, Entry> written;
  {
    std::lock_guard lock(mutex_);
    written.swap(written_);
  }
  // Kept when the file still is what was written. The settle time of Md5 does not apply: it
  // keeps a hash from being taken within the tick of the file's last change, and here the last
  // change was the write itself, whose content is known.
  for (auto it = written.begin(); it != written.end();) {
    auto now = StatFileIdentity(it->first);
    bool keep = now && *now == it->second.Identity;
    it = keep ? std::next(it) : written.erase(it);
  }
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // A file asked for since it was written has its entry from that question.
    for (auto& [path, entry] : written) {
      if (used_.try_emplace(path, std::move(entry)).second) changed_ = true;
    }
    // An unchanged library, the common run, leaves the file as it is.
    if (complete && !loaded_.empty()) changed_ = true;
    if (!changed_) return {};
    text.append(kHeader).push_back('\n');
    auto append = [&text](const std::string& path, const Entry& entry) {
      const FileIdentity& id = entry.Identity;
      fmt::format_to(std::back_inserter(text), "{} {} {} {} {} {} {}\n", entry.Md5, id.Device,
                     id.Inode, id.Size, id.ModifiedNs, id.ChangedNs, path);
    };
    for (const auto& [path, entry] : used_) append(path, entry);
    if (!complete) {
      for (const auto& [path, entry] : loaded_) append(path, entry);
    }
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  // A cache lost in a crash is only rebuilt, so it is not worth a flush to the disk.
  auto saved = platform::WriteFileAtomic(file_.string(), text, {.mode = 0600, .flush = false});
  if (saved) {
    std::lock_guard lock(mutex_);
    changed_ = false;
  }
  return saved;
}

size_t ChecksumCache::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

size_t ChecksumCache::misses() const {
  std::lock_guard lock(mutex_);
  return misses_;
}

}  // namespace zandrel::files
