#pragma once

#include "platform/stop_signals.h"

namespace zandrel::app {

using StopSignals = platform::StopSignals;

}  // namespace zandrel::app
