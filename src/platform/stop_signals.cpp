// What stopping on a signal does on every system; catching the signal is the system's part.
#include "platform/stop_signals.h"

#include <thread>

namespace zandrel::platform {

void StopSignals::RunUntilStopped(const std::function<void()>& run,
                                  const std::function<void()>& stop) {
  std::thread waiter([&] {
    Wait();
    stop();
  });
  run();
  Wake();
  waiter.join();
  Restore();
}

}  // namespace zandrel::platform
