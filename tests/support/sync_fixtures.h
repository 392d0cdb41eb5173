#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/records.h"
#include "core/json_util.h"
#include "support/fixtures.h"
#include "sync/process.h"

namespace zandrel::testing {

// The MD5 of `content` as 32 lower-case hex digits.
std::string Md5Hex(std::string_view content);

api::File MakeFile(std::string id, std::string url = "", std::string md5 = "");
api::Livery MakeLivery(int64_t id, std::string folder, std::vector<api::File> files = {},
                       std::vector<api::File> car_files = {});

// Sends a cancel request on a thread of its own and returns once the request waits in the
// queue; the future tells whether a check took it.
std::future<bool> SendCancel(sync::CancelQueue& queue);

// The records carried by the "process:put" events recorded so far.
std::vector<sync::CurrentProcess> ProcessPuts(const RecordingFrontend& frontend);

}  // namespace zandrel::testing
