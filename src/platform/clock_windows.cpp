/*
 * Converts a timestamp to local calendar time with localtime_s, which takes the result pointer
 * first.
 */
#include "platform/clock.h"

namespace zandrel::platform {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

}  // namespace zandrel::platform
