#include "api/endpoints.h"

#include <fmt/printf.h>

#include "core/build_info.h"

namespace zandrel::api {

namespace {

constexpr const char* kUserPath = "/api/userme";
constexpr const char* kFollowedCollectionsPath = "/api/livery-collections/followed";
constexpr const char* kLiveriesPath = "/api/livery-collection/{{collectionId}}/liveries";
constexpr const char* kCarsPath = "/api/cars";

template <typename List>
Expected<List> GetList(const net::HttpHelper& http, const std::string& url, bool authorized) {
  List list;
  if (auto result = http.UnmarshalJSONFromHttpGet(url, authorized, &list); !result) {
    return std::unexpected(result.error());
  }
  return list;
}

// The paths start with "/", so a base given with a trailing one would double it.
std::string TrimBase(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

Endpoints::Endpoints(const net::HttpHelper* http, std::string base_url)
    : http_(http), base_url_(TrimBase(std::move(base_url))) {}

std::string LiveriesOfCollectionPath(int64_t collection_id) {
  std::string path = kLiveriesPath;
  const std::string placeholder = "{{collectionId}}";
  path.replace(path.find(placeholder), placeholder.size(), std::to_string(collection_id));
  return path;
}

Expected<std::vector<Collection>> Endpoints::GetFollowedCollections() const {
  return GetList<std::vector<Collection>>(*http_, base_url_ + kFollowedCollectionsPath, true);
}

Expected<std::vector<Livery>> Endpoints::GetLiveriesOfCollection(
    const Collection& collection) const {
  auto liveries = GetList<std::vector<Livery>>(
      *http_, base_url_ + LiveriesOfCollectionPath(collection.Id), true);
  if (!liveries) return liveries;
  // The decoder reads a null entry as an empty livery; an entry without an id is no livery,
  // and the list that holds one is not an answer to act on.
  for (size_t i = 0; i < liveries->size(); ++i) {
    if ((*liveries)[i].Id == 0) {
      return Fail("error unmarshaling the liveries of collection %d : entry %d is not a livery",
                  collection.Id, static_cast<int64_t>(i));
    }
  }
  return liveries;
}

Expected<CarList> Endpoints::GetCars() const {
  return GetList<CarList>(*http_, base_url_ + kCarsPath, false);
}

std::unique_ptr<Endpoints> NewEndpoints(const net::HttpHelper* http) {
  return std::make_unique<Endpoints>(http, core::ServiceUrl());
}

bool KeyRefused(std::string_view error) {
  return error == "invalid status code 401" || error == "invalid status code 403";
}

CurrentUser GetCurrentUser(core::Context* ctx, const net::HttpHelper& http,
                           const std::string& base_url) {
  CurrentUser user;
  auto result = http.UnmarshalJSONFromHttpGet(TrimBase(base_url) + kUserPath, true, &user);
  if (!result) {
    if (ctx != nullptr) {
      ctx->Log(core::LogLevel::kError, fmt::sprintf("Error: %s", result.error().message));
    }
    // The record stays empty but says why, so the page can tell a refused key from a
    // service it could not reach.
    CurrentUser empty;
    empty.Error = result.error().message;
    empty.KeyRefused = KeyRefused(empty.Error);
    if (ctx != nullptr) ctx->Emit("currentUser:loaded", Json(empty));
    return empty;
  }
  user.Success = true;
  if (ctx != nullptr) ctx->Emit("currentUser:loaded", Json(user));
  return user;
}

CurrentUser GetCurrentUser(core::Context* ctx, const net::HttpHelper& http) {
  return GetCurrentUser(ctx, http, core::ServiceUrl());
}

}  // namespace zandrel::api
