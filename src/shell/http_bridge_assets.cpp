/*
 * Answers a request for one of the embedded page files. An unknown path gets a 404 before the
 * session is consulted; a known one is sent only if the session has not already answered the
 * request itself.
 */
#include "shell/http_bridge_assets.h"

#include <string>
#include <utility>

#include "core/escape.h"
#include "shell/assets.h"

namespace zandrel::shell {

void ServePageFile(const httplib::Request& req, httplib::Response& res, BridgeSession& session,
                   std::string_view page_title) {
  auto asset = FindAsset(req.path);
  if (!asset) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
    return;
  }
  if (session.AdmitPageLoad(req, res)) return;
  std::string content = ServedContent(*asset);
  if (asset->path == "index.html" && !page_title.empty()) {
    auto open = content.find("<title>");
    auto close = open == std::string::npos ? open : content.find("</title>", open);
    if (close != std::string::npos) {
      // 7 is the length of "<title>": with the tag at 10 and "</title>" at 20, the 3 characters
      // from 17 are replaced. Without both tags the page stays as it is.
      content.replace(open + 7, close - open - 7, core::EscapeHtml(page_title));
    }
  }
  res.set_content(std::move(content), std::string(asset->content_type));
}

}  // namespace zandrel::shell
