/*
 * Looks up files embedded in the program and prepares them for serving. A request path is cut down
 * to a bare relative name and compared with the embedded table, and a match becomes an Asset whose
 * views point at the table's data without copying it. ServedContent then makes a copy, adding a
 * configuration script if it is the start page.
 */
#include "shell/assets.h"

#include <array>
#include <string>
#include <utility>

#include "core/build_info.h"
#include "core/json_util.h"
#include "platform/text.h"

namespace zandrel::shell {

namespace {

Asset Make(const detail::EmbeddedFile& file) {
  std::string_view path(file.path);
  return Asset{path, ContentTypeFor(path),
               std::string_view(file.begin, static_cast<size_t>(file.end - file.begin))};
}

}  // namespace

std::string_view ContentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so the name has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext = platform::AsciiLower(path.substr(dot));
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

std::vector<Asset> Assets() {
  std::vector<Asset> out;
  // The row with a null path ends the table, which carries no count.
  for (const auto* file = detail::kEmbeddedFiles; file->path != nullptr; ++file) {
    out.push_back(Make(*file));
  }
  return out;
}

std::optional<Asset> FindAsset(std::string_view request_path) {
  auto cut = request_path.find_first_of("?#");
  // The query goes first, so that a slash inside it can't make the path look like a folder:
  // "/app.js?next=/" becomes "app.js".
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (request_path.empty() || request_path.back() == '/') {
    std::string with_index = std::string(request_path) + "index.html";
    // Recurses at most once, as the new path ends in "index.html": "/docs/" is looked up as
    // "docs/index.html".
    return FindAsset("/" + with_index);
  }
  // Only exact names of embedded files match, so "..", "%2e" and the like never do.
  for (const auto* file = detail::kEmbeddedFiles; file->path != nullptr; ++file) {
    if (request_path == file->path) return Make(*file);
  }
  return std::nullopt;
}

std::string ServedContent(const Asset& asset) {
  std::string page(asset.data);
  if (asset.path != "index.html") return page;
  std::string config =
      json_util::Dump(Json{{"serviceUrl", core::ServiceUrl()}, {"websiteUrl", core::WebsiteUrl()}});
  // Inside a script element no "</script>" (or "<!--") may appear, whatever the addresses
  // hold: every "<" is written as its JSON escape.
  std::string escaped;
  for (char c : config) {
    if (c == '<') {
      escaped += "\\u003c";
    } else {
      escaped += c;
    }
  }
  std::string script = "<script>window.zandrelConfig=" + escaped + ";</script>";
  auto head = page.find("<head>");
  if (head == std::string::npos) return script + page;
  // The 6 is the length of "<head>": a tag found at 20 puts the script at 26, ahead of the rest of
  // the head.
  return page.insert(head + 6, script);
}

bool AssetsArePlaceholder() { return detail::kEmbeddedPlaceholder; }

}  // namespace zandrel::shell
