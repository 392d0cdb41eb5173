#pragma once

#include <ctime>

namespace zandrel::platform {

// The local time of `when` (thread-safe).
std::tm LocalTime(std::time_t when);

}  // namespace zandrel::platform
