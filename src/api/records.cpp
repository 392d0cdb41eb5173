#include "api/records.h"

#include <fmt/printf.h>

namespace zandrel::api {

using json_util::PutOmitEmpty;
using json_util::Reader;

Car CarList::GetCar(int64_t game_id) const {
  for (const Car& car : *this) {
    if (car.GameId == game_id) return car;
  }
  Car unknown;
  unknown.GameId = game_id;
  unknown.Title = fmt::sprintf("Unknown car %d", game_id);
  return unknown;
}

std::string Collection::Label() const {
  if (!Community.Title.empty()) return fmt::sprintf("[%s] %s", Community.Title, Title);
  return Title;
}

SharedFile::SharedFile() {
  static const auto empty = std::make_shared<const File>();
  file_ = empty;
}

SharedFile::SharedFile(File file) : file_(std::make_shared<const File>(std::move(file))) {}

SharedFile Livery::GetLiveryFileForName(std::string_view id) const {
  for (const SharedFile& file : Files) {
    if (file->Id == id) return file;
  }
  File missing;
  missing.Id = std::string(id);
  return missing;
}

void to_json(Json& j, const ImageVariants& v) {
  j = Json::object();
  j["medium"] = v.Medium;
  j["large"] = v.Large;
  j["wide"] = v.Wide;
}

void from_json(const Json& j, ImageVariants& v) {
  Reader r(j);
  r.Read("medium", v.Medium);
  r.Read("large", v.Large);
  r.Read("wide", v.Wide);
}

void to_json(Json& j, const Author& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["url"] = v.Url;
  PutOmitEmpty(j, "avatar", v.Avatar);
}

void from_json(const Json& j, Author& v) {
  Reader r(j);
  r.Read("name", v.Name);
  r.Read("url", v.Url);
  r.Read("avatar", v.Avatar);
}

void to_json(Json& j, const Artist& v) {
  j = Json::object();
  PutOmitEmpty(j, "uri", v.Uri);
  PutOmitEmpty(j, "title", v.Title);
  PutOmitEmpty(j, "type", v.Type);
}

void from_json(const Json& j, Artist& v) {
  Reader r(j);
  r.Read("uri", v.Uri);
  r.Read("title", v.Title);
  r.Read("type", v.Type);
}

void to_json(Json& j, const Car& v) {
  j = Json::object();
  j["id"] = v.Id;
  j["uuid"] = v.Uuid;
  j["title"] = v.Title;
  j["preview"] = v.Preview;
  j["game_id"] = v.GameId;
}

void from_json(const Json& j, Car& v) {
  Reader r(j);
  r.Read("id", v.Id);
  r.Read("uuid", v.Uuid);
  r.Read("title", v.Title);
  r.Read("preview", v.Preview);
  r.Read("game_id", v.GameId);
}

void to_json(Json& j, const Community& v) {
  j = Json::object();
  j["id"] = v.Id;
  j["uuid"] = v.Uuid;
  j["title"] = v.Title;
  j["description"] = v.Description;
  j["avatar"] = v.Avatar;
  j["preview"] = v.Preview;
  j["url"] = v.Url;
}

void from_json(const Json& j, Community& v) {
  Reader r(j);
  r.Read("id", v.Id);
  r.Read("uuid", v.Uuid);
  r.Read("title", v.Title);
  r.Read("description", v.Description);
  r.Read("avatar", v.Avatar);
  r.Read("preview", v.Preview);
  r.Read("url", v.Url);
}

void to_json(Json& j, const Collection& v) {
  j = Json::object();
  j["id"] = v.Id;
  j["uuid"] = v.Uuid;
  j["title"] = v.Title;
  j["url"] = v.Url;
  j["created"] = v.Created;
  j["changed"] = v.Changed;
  j["author"] = v.Author;
  j["preview"] = v.Preview;
  j["description"] = v.Description;
  j["community"] = v.Community;
}

void from_json(const Json& j, Collection& v) {
  Reader r(j);
  r.Read("id", v.Id);
  r.Read("uuid", v.Uuid);
  r.Read("title", v.Title);
  r.Read("url", v.Url);
  r.Read("created", v.Created);
  r.Read("changed", v.Changed);
  r.Read("author", v.Author);
  r.Read("preview", v.Preview);
  r.Read("description", v.Description);
  r.Read("community", v.Community);
}

void to_json(Json& j, const Checksums& v) {
  j = Json::object();
  j["md5"] = v.Md5;
}

void from_json(const Json& j, Checksums& v) {
  Reader r(j);
  r.Read("md5", v.Md5);
}

void to_json(Json& j, const File& v) {
  j = Json::object();
  j["id"] = v.Id;
  j["name"] = v.Name;
  j["checksums"] = v.Checksums;
  j["url"] = v.Url;
  j["filename"] = v.Filename;
  j["lastChange"] = v.LastChange;
  PutOmitEmpty(j, "description", v.Description);
}

void from_json(const Json& j, File& v) {
  Reader r(j);
  r.Read("id", v.Id);
  r.Read("name", v.Name);
  r.Read("checksums", v.Checksums);
  r.Read("url", v.Url);
  r.Read("filename", v.Filename);
  r.Read("lastChange", v.LastChange);
  r.Read("description", v.Description);
}

void to_json(Json& j, const SharedFile& v) { to_json(j, *v); }

void from_json(const Json& j, SharedFile& v) {
  File file;
  from_json(j, file);
  v = SharedFile(std::move(file));
}

void to_json(Json& j, const Livery& v) {
  j = Json::object();
  j["id"] = v.Id;
  j["uuid"] = v.Uuid;
  PutOmitEmpty(j, "folder_name", v.FolderName);
  PutOmitEmpty(j, "files", v.Files);
  PutOmitEmpty(j, "readme", v.Readme);
  PutOmitEmpty(j, "description", v.Description);
  j["title"] = v.Title;
  j["url"] = v.Url;
  j["created"] = v.Created;
  j["changed"] = v.Changed;
  j["author"] = v.Author;
  j["artist"] = v.Artist;
  j["car"] = v.Car;
  j["preview"] = v.Preview;
  PutOmitEmpty(j, "car_files", v.CarFiles);
}

void from_json(const Json& j, Livery& v) {
  Reader r(j);
  r.Read("id", v.Id);
  r.Read("uuid", v.Uuid);
  r.Read("folder_name", v.FolderName);
  r.Read("files", v.Files);
  r.Read("readme", v.Readme);
  r.Read("description", v.Description);
  r.Read("title", v.Title);
  r.Read("url", v.Url);
  r.Read("created", v.Created);
  r.Read("changed", v.Changed);
  r.Read("author", v.Author);
  r.Read("artist", v.Artist);
  r.Read("car", v.Car);
  r.Read("preview", v.Preview);
  r.Read("car_files", v.CarFiles);
}

void to_json(Json& j, const CurrentUser& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["displayName"] = v.DisplayName;
  j["success"] = v.Success;
  j["autoFollowCollections"] = v.AutoFollowCollections;
  PutOmitEmpty(j, "error", v.Error);
  if (v.KeyRefused) j["key_refused"] = true;
}

void from_json(const Json& j, CurrentUser& v) {
  Reader r(j);
  r.Read("id", v.ID);
  r.Read("name", v.Name);
  r.Read("displayName", v.DisplayName);
  r.Read("success", v.Success);
  r.Read("autoFollowCollections", v.AutoFollowCollections);
}

}  // namespace zandrel::api
