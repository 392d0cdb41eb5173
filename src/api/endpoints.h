#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/records.h"
#include "core/context.h"
#include "core/error.h"
#include "net/http.h"

namespace zandrel::api {

// The service's JSON API under the configured base URL.
class Endpoints {
 public:
  // `base_url` without a trailing slash, e.g. core::ServiceUrl().
  Endpoints(const net::HttpHelper* http, std::string base_url);

  Expected<std::vector<Collection>> GetFollowedCollections() const;
  // Fails also for a list holding an entry without a livery id (for example null).
  Expected<std::vector<Livery>> GetLiveriesOfCollection(const Collection& collection) const;
  Expected<CarList> GetCars() const;

 private:
  const net::HttpHelper* http_;
  std::string base_url_;
};

// Endpoints at the build's service URL (overridable with ZANDREL_SERVICE_URL).
std::unique_ptr<Endpoints> NewEndpoints(const net::HttpHelper* http);

// The path of a collection's liveries with its id filled in.
std::string LiveriesOfCollectionPath(int64_t collection_id);

// Whether a request's error says the service refused the API key (401 or 403).
bool KeyRefused(std::string_view error);

// Asks the service who owns the API key. Never fails: on error it logs "Error: ..." and
// returns an empty user that carries the error and whether the key was refused. Emits "currentUser:loaded" with the result either way.
CurrentUser GetCurrentUser(core::Context* ctx, const net::HttpHelper& http,
                           const std::string& base_url);
CurrentUser GetCurrentUser(core::Context* ctx, const net::HttpHelper& http);

}  // namespace zandrel::api
