#pragma once

#include <httplib.h>

#include <string_view>

#include "shell/http_bridge_session.h"

namespace zandrel::shell {

// GET of any path outside /bridge/: the embedded front end's files, which are only read. A
// load that carries the token or a one-time code is the session's to answer; the rest get
// the file (404 for one the front end does not have). `page_title`, when not empty, replaces
// the start page's own title: a browser in app mode takes its window's title from the page.
void ServePageFile(const httplib::Request& req, httplib::Response& res, BridgeSession& session,
                   std::string_view page_title);

}  // namespace zandrel::shell
