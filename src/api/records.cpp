/*
 * Holds the lookups on the service's records and the JSON forms of those records. For most records
 * a table pairs each key with a member, and the ZANDREL_JSON_FIELDS line after it ties the table
 * to the type. SharedFile has converters written by hand that pass through File's, so a livery's
 * lists look like plain file objects in JSON.
 */
#include "api/records.h"

#include <fmt/printf.h>

#include <tuple>

#include "core/json_fields.h"

namespace zandrel::api {

// Scans the list in order and returns a copy, so the result does not depend on the list's
// lifetime. For an unlisted number such as 99 the car has GameId 99, the title "Unknown car 99"
// and Id 0.
Car CarList::GetCar(int64_t game_id) const {
  for (const Car& car : *this) {
    if (car.GameId == game_id) return car;
  }
  Car unknown;
  unknown.GameId = game_id;
  unknown.Title = fmt::sprintf("Unknown car %d", game_id);
  return unknown;
}

// With community "GT" and title "Spring" this gives "[GT] Spring".
std::string Collection::Label() const {
  if (!Community.Title.empty()) return fmt::sprintf("[%s] %s", Community.Title, Title);
  return Title;
}

// Default-made objects share one empty record, created on first use, so they can be dereferenced
// without a null check and SameRecord holds between them. Sharing it is possible because the
// record is const.
SharedFile::SharedFile() {
  static const auto empty = std::make_shared<const File>();
  file_ = empty;
}

// Each call makes a record of its own: two objects made from equal files compare equal, but
// SameRecord is false.
SharedFile::SharedFile(File file) : file_(std::make_shared<const File>(std::move(file))) {}

// A match is returned as the same shared record, not as a copy of the file. The comparison is
// case-sensitive.
SharedFile Livery::GetLiveryFileForName(std::string_view id) const {
  for (const SharedFile& file : Files) {
    if (file->Id == id) return file;
  }
  File missing;
  missing.Id = std::string(id);
  // Converts to a SharedFile with a new record; its Url and Filename are empty, which tells it
  // from a usable entry.
  return missing;
}

// Each record's JSON form, written once: the writer puts the keys in this order, the reader
// takes the same keys (see core/json_fields.h).
using json_util::Field;
using json_util::kOmitEmpty;
using json_util::kWriteOnly;

// The compiler checks the member names but not the keys: a mistyped key still builds and no longer
// matches the service's.
constexpr auto kImageVariantsFields =
    std::make_tuple(Field{"medium", &ImageVariants::Medium}, Field{"large", &ImageVariants::Large},
                    Field{"wide", &ImageVariants::Wide});
ZANDREL_JSON_FIELDS(ImageVariants, kImageVariantsFields)

constexpr auto kAuthorFields =
    std::make_tuple(Field{"name", &Author::Name}, Field{"url", &Author::Url},
                    Field{"avatar", &Author::Avatar, kOmitEmpty});
ZANDREL_JSON_FIELDS(Author, kAuthorFields)

constexpr auto kArtistFields = std::make_tuple(Field{"uri", &Artist::Uri, kOmitEmpty},
                                               Field{"title", &Artist::Title, kOmitEmpty},
                                               Field{"type", &Artist::Type, kOmitEmpty});
ZANDREL_JSON_FIELDS(Artist, kArtistFields)

constexpr auto kCarFields =
    std::make_tuple(Field{"id", &Car::Id}, Field{"uuid", &Car::Uuid}, Field{"title", &Car::Title},
                    Field{"preview", &Car::Preview}, Field{"game_id", &Car::GameId});
ZANDREL_JSON_FIELDS(Car, kCarFields)

constexpr auto kCommunityFields = std::make_tuple(
    Field{"id", &Community::Id}, Field{"uuid", &Community::Uuid}, Field{"title", &Community::Title},
    Field{"description", &Community::Description}, Field{"avatar", &Community::Avatar},
    Field{"preview", &Community::Preview}, Field{"url", &Community::Url});
ZANDREL_JSON_FIELDS(Community, kCommunityFields)

constexpr auto kCollectionFields = std::make_tuple(
    Field{"id", &Collection::Id}, Field{"uuid", &Collection::Uuid},
    Field{"title", &Collection::Title}, Field{"url", &Collection::Url},
    Field{"created", &Collection::Created}, Field{"changed", &Collection::Changed},
    Field{"author", &Collection::Author}, Field{"preview", &Collection::Preview},
    Field{"description", &Collection::Description}, Field{"community", &Collection::Community});
// When no community is read, its Title stays empty, and Label() then leaves out the brackets.
ZANDREL_JSON_FIELDS(Collection, kCollectionFields)

constexpr auto kChecksumsFields = std::make_tuple(Field{"md5", &Checksums::Md5});
ZANDREL_JSON_FIELDS(Checksums, kChecksumsFields)

constexpr auto kFileFields = std::make_tuple(
    Field{"id", &File::Id}, Field{"name", &File::Name}, Field{"checksums", &File::Checksums},
    Field{"url", &File::Url}, Field{"filename", &File::Filename},
    Field{"lastChange", &File::LastChange}, Field{"description", &File::Description, kOmitEmpty});
ZANDREL_JSON_FIELDS(File, kFileFields)

// A shared file reads as a new record, whatever it held before.
void to_json(Json& j, const SharedFile& v) { to_json(j, *v); }

// Only the pointer in `v` is replaced, so other holders of the old record keep it unchanged. If
// decoding throws, `v` still has its old record.
void from_json(const Json& j, SharedFile& v) {
  File file;
  from_json(j, file);
  v = SharedFile(std::move(file));
}

constexpr auto kLiveryFields = std::make_tuple(
    Field{"id", &Livery::Id}, Field{"uuid", &Livery::Uuid},
    Field{"folder_name", &Livery::FolderName, kOmitEmpty},
    Field{"files", &Livery::Files, kOmitEmpty}, Field{"readme", &Livery::Readme, kOmitEmpty},
    Field{"description", &Livery::Description, kOmitEmpty}, Field{"title", &Livery::Title},
    Field{"url", &Livery::Url}, Field{"created", &Livery::Created},
    Field{"changed", &Livery::Changed}, Field{"author", &Livery::Author},
    Field{"artist", &Livery::Artist}, Field{"car", &Livery::Car},
    Field{"preview", &Livery::Preview}, Field{"car_files", &Livery::CarFiles, kOmitEmpty});
ZANDREL_JSON_FIELDS(Livery, kLiveryFields)

// The check's outcome (error, key_refused) is the client's own: shown, never read.
constexpr auto kCurrentUserFields = std::make_tuple(
    Field{"id", &CurrentUser::ID}, Field{"name", &CurrentUser::Name},
    Field{"displayName", &CurrentUser::DisplayName}, Field{"success", &CurrentUser::Success},
    Field{"autoFollowCollections", &CurrentUser::AutoFollowCollections},
    Field{"error", &CurrentUser::Error, kOmitEmpty, kWriteOnly},
    Field{"key_refused", &CurrentUser::KeyRefused, kOmitEmpty, kWriteOnly});
// "success" can be read from the answer, but GetCurrentUser sets it to true after a good request
// and returns a fresh record after a failed one.
ZANDREL_JSON_FIELDS(CurrentUser, kCurrentUserFields)

}  // namespace zandrel::api
