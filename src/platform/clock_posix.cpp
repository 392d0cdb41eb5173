/*
 * Converts a timestamp to local calendar time with localtime_r, which fills the caller's own
 * struct.
 */
#include "platform/clock.h"

namespace zandrel::platform {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace zandrel::platform
