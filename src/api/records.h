#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace zandrel::api {

// Preview images of a car, collection or livery in three sizes.
struct ImageVariants {
  std::string Medium;
  std::string Large;
  std::string Wide;

  bool operator==(const ImageVariants&) const = default;
};

// The service user who published a collection or livery.
struct Author {
  std::string Name;
  std::string Url;
  std::string Avatar;

  bool operator==(const Author&) const = default;
};

// The painter credited on a livery.
struct Artist {
  std::string Uri;
  std::string Title;
  std::string Type;

  bool operator==(const Artist&) const = default;
};

// One car model of the game as the service knows it.
struct Car {
  int64_t Id = 0;
  std::string Uuid;
  std::string Title;
  ImageVariants Preview;
  int64_t GameId = 0;  // the game's own number for the car model

  bool operator==(const Car&) const = default;
};

// The service's car list.
class CarList : public std::vector<Car> {
 public:
  using std::vector<Car>::vector;
  CarList() = default;
  explicit CarList(std::vector<Car> cars) : std::vector<Car>(std::move(cars)) {}

  // The first car with that game number, else a car made for the unknown number.
  Car GetCar(int64_t game_id) const;
};

// A group on the service to which collections can belong.
struct Community {
  int64_t Id = 0;
  std::string Uuid;
  std::string Title;
  std::string Description;
  std::string Avatar;
  ImageVariants Preview;
  std::string Url;

  bool operator==(const Community&) const = default;
};

// A list of liveries that the user follows.
struct Collection {
  int64_t Id = 0;
  std::string Uuid;
  std::string Title;
  std::string Url;
  int64_t Created = 0;
  int64_t Changed = 0;
  api::Author Author;
  ImageVariants Preview;
  std::string Description;
  api::Community Community;  // an empty Title: the collection belongs to no community

  // "[community] title", or the title alone without a community.
  std::string Label() const;

  bool operator==(const Collection&) const = default;
};

struct Checksums {
  std::string Md5;  // 32 lower-case hexadecimal digits

  bool operator==(const Checksums&) const = default;
};

// One downloadable file of a livery (or a car file).
struct File {
  std::string Id;  // the file's identity within its livery
  std::string Name;
  api::Checksums Checksums;
  std::string Url;       // absolute download address
  std::string Filename;  // name under which the file is stored
  std::string LastChange;
  std::string Description;

  bool operator==(const File&) const = default;
};

// A file record held once, however many lists name it: a livery's list of files and the sync
// state of each of those files share one record, and so do two runs that read the same record
// from the service. Never changed once made: assigning a File makes a new record.
class SharedFile {
 public:
  SharedFile();           // an empty record
  SharedFile(File file);  // NOLINT(google-explicit-constructor): every File is one

  const File& operator*() const { return *file_; }
  const File* operator->() const { return file_.get(); }

  // Whether both name the very same record (not merely equal ones).
  bool SameRecord(const SharedFile& other) const { return file_ == other.file_; }

  bool operator==(const SharedFile& other) const {
    return file_ == other.file_ || *file_ == *other.file_;
  }
  bool operator==(const File& other) const { return *file_ == other; }

 private:
  std::shared_ptr<const File> file_;
};

// One livery with its files.
struct Livery {
  int64_t Id = 0;
  std::string Uuid;
  std::string FolderName;
  std::vector<SharedFile> Files;
  std::string Readme;
  std::string Description;
  std::string Title;
  std::string Url;
  int64_t Created = 0;
  int64_t Changed = 0;
  api::Author Author;
  api::Artist Artist;
  std::string Car;
  ImageVariants Preview;
  std::vector<SharedFile> CarFiles;

  // The first entry of Files (not CarFiles) whose Id is exactly `id`, else a File with only
  // that Id.
  SharedFile GetLiveryFileForName(std::string_view id) const;

  bool operator==(const Livery&) const = default;
};

// The answer of the user check.
struct CurrentUser {
  int64_t ID = 0;
  std::string Name;
  std::string DisplayName;
  bool Success = false;  // set by the client
  std::string AutoFollowCollections;
  // Set by the client after a failed check: why it failed, and whether the service answered
  // and refused the API key. Never read from the service's answer.
  std::string Error;
  bool KeyRefused = false;

  bool operator==(const CurrentUser&) const = default;
};

void to_json(Json& j, const ImageVariants& v);
void from_json(const Json& j, ImageVariants& v);
void to_json(Json& j, const Author& v);
void from_json(const Json& j, Author& v);
void to_json(Json& j, const Artist& v);
void from_json(const Json& j, Artist& v);
void to_json(Json& j, const Car& v);
void from_json(const Json& j, Car& v);
void to_json(Json& j, const Community& v);
void from_json(const Json& j, Community& v);
void to_json(Json& j, const Collection& v);
void from_json(const Json& j, Collection& v);
void to_json(Json& j, const Checksums& v);
void from_json(const Json& j, Checksums& v);
void to_json(Json& j, const File& v);
void from_json(const Json& j, File& v);
void to_json(Json& j, const SharedFile& v);
void from_json(const Json& j, SharedFile& v);
void to_json(Json& j, const Livery& v);
void from_json(const Json& j, Livery& v);
void to_json(Json& j, const CurrentUser& v);
void from_json(const Json& j, CurrentUser& v);

}  // namespace zandrel::api

namespace zandrel::json_util {
// The car list decodes from a JSON array like any other list.
template <>
struct IsVector<api::CarList> : std::true_type {};
}  // namespace zandrel::json_util
