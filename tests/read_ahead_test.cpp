// How much a WinHTTP download asks for at once: more than has arrived only while bytes come
// fast, never more than twice the last read nor past the buffer.
#include "files/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zandrel::files {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(ReadAheadTest, AsksForMoreOnlyWhileBytesComeFast) {
  struct Case {
    std::string what;
    size_t bytes;
    std::chrono::steady_clock::duration took;
    size_t next;
  };
  const Case cases[] = {
      {"the end of the body", 0, milliseconds(1), 0},
      {"a trickle", 5, milliseconds(300), 0},
      {"a slow link's full read", 64 * 1024, milliseconds(200), 0},
      {"bytes found waiting: twice them at most", 8 * 1024, microseconds(50), 16 * 1024},
      {"fast: twice the last read", 64 * 1024, milliseconds(4), 128 * 1024},
      {"fast: what comes in the read-ahead time", 128 * 1024, milliseconds(100), 32 * 1024},
      {"very fast: the whole buffer", kReadAheadMaxBytes, milliseconds(1), kReadAheadMaxBytes},
      {"no time measured", 1000, microseconds(0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NextReadAhead(c.bytes, c.took), c.next) << c.what;
}

}  // namespace
}  // namespace zandrel::files
