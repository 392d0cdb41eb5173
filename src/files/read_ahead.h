#pragma once
// How much a download's next read asks WinHTTP for. A WinHTTP read may wait until its buffer
// is full before it ends (Wine's does), and the stall and rate watch sees no byte of a read
// until it ends. So a read asks for more than has arrived only while the bytes come fast: at
// most about kReadAheadTime of them at the rate the last read came, and at most twice what
// that read brought. A read that found bytes waiting may show a rate the link does not have;
// twice its bytes (WinHTTP holds a few KiB) keeps what such a guess can make a read wait for
// small.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace zandrel::files {

inline constexpr size_t kReadAheadMaxBytes = 256 * 1024;
// Below this a read waits for bytes and takes what has arrived: the careful way, for slow
// links.
inline constexpr size_t kReadAheadMinBytes = 16 * 1024;
inline constexpr std::chrono::milliseconds kReadAheadTime{25};

// The bytes the next read asks for after the last one brought `bytes` in `took` (from the
// start of its wait to its end); 0: wait for bytes and take those that have arrived.
inline size_t NextReadAhead(size_t bytes, std::chrono::steady_clock::duration took) {
  auto micros =
      std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count(), 1);
  long double at_rate =
      static_cast<long double>(bytes) * std::chrono::microseconds(kReadAheadTime).count() / micros;
  long double ahead = std::min<long double>({at_rate, 2.0L * bytes, kReadAheadMaxBytes});
  return ahead < kReadAheadMinBytes ? 0 : static_cast<size_t>(ahead);
}

}  // namespace zandrel::files
