// SPDX-License-Identifier: MIT
// The system calls a save makes, in one place so that tests can make any of them fail as a
// full disk, a failing device or a read-only folder would, at any byte of the write.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace chromvale::bmp::detail {

struct SaveCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, std::size_t n)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
};

// The calls in use; the system's own unless a test has replaced them.
SaveCalls& save_calls();
// Puts the system's own calls back.
void reset_save_calls();

}  // namespace chromvale::bmp::detail
