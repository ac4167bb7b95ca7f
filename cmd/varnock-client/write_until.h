// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Writing a report whole unless a time limit passes first, over an `Io`
// that supplies the clock, write(2) and a wait for room, so that the loop
// is tested with a fake clock and writer. Async-signal-safe with the real
// ones (RunReport's): the handler writes the deadline's line through it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace varnock {

// Io: std::int64_t NowNs(); ssize_t Write(int fd, const char*, size_t)
// with errno on failure; void WaitWritable(int fd, int ms).
//
// 0 when `text` is written whole, else the errno value, ETIMEDOUT when
// `limit_ns` passed first. The first write is tried whatever the time: a
// program held up past its limit still reports, for a stream with room
// takes a line at once, and a blocked write is cut short by the next tick
// of the deadline's signal. A stream left non-blocking is waited on, not
// changed: its flags are shared with the parent.
template <class Io>
int WriteUntil(Io& io, int fd, std::string_view text, std::int64_t limit_ns) {
  for (bool first = true; !text.empty(); first = false) {
    const std::int64_t left_ns = limit_ns - io.NowNs();
    if (left_ns <= 0 && !first) return ETIMEDOUT;
    const ssize_t n = io.Write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (left_ns <= 0) return ETIMEDOUT;
      io.WaitWritable(fd, static_cast<int>((left_ns + 999'999) / 1'000'000));
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace varnock
