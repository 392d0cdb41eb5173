#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::shell {

// One file of the embedded front end, served at the web root.
struct Asset {
  std::string_view path;  // relative to the web root, "/"-separated: "assets/index.js"
  std::string_view content_type;
  std::string_view data;
};

// Every embedded file, in path order.
std::vector<Asset> Assets();

// The file that a request path names: "/" and "" give index.html; a leading "/" and a query
// or fragment are ignored. nullopt for anything not embedded, including paths that try to
// leave the web root.
std::optional<Asset> FindAsset(std::string_view request_path);

// The Content-Type header for a file name, by its extension.
std::string_view ContentTypeFor(std::string_view path);

// The file as the page receives it. The start page (index.html) gets, before its scripts,
// where its links lead in this run: the service's and the public web site's addresses
// (ZANDREL_SERVICE_URL and ZANDREL_WEBSITE_URL, else the build's). Other files unchanged.
std::string ServedContent(const Asset& asset);

// True when the build had no front-end output and embedded our own minimal page instead.
bool AssetsArePlaceholder();

namespace detail {
struct EmbeddedFile {
  const char* path;
  const char* begin;
  const char* end;
};
// Filled in by the file that the build generates; ends with an all-null row.
extern const EmbeddedFile kEmbeddedFiles[];
extern const bool kEmbeddedPlaceholder;
}  // namespace detail

}  // namespace zandrel::shell
