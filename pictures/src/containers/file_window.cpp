// SPDX-License-Identifier: MIT
// The window's reads: pread, so that libtiff's own position on the same descriptor is left
// alone, and retried after a signal.
#include "containers/file_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace chromvale::pictures::detail {
namespace {

// A read that jumps takes this much: the headers of many small chunks, and no more than a
// few hundred bytes of data for a walk that skips over large ones.
constexpr std::size_t kJump = 256;
// A read that goes on from the window's end takes this much.
constexpr std::size_t kOnward = std::size_t{64} << 10;

}  // namespace

FileWindow::FileWindow(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  refresh();
}

FileWindow::~FileWindow() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWindow::refresh() {
  struct stat info {};
  regular_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  size_ = regular_ ? static_cast<std::uint64_t>(info.st_size) : 0;
  held_ = 0;
}

const std::uint8_t* FileWindow::read(std::uint64_t at, std::size_t count) {
  if (count > kMostBytes || !holds(at, count)) return nullptr;
  const bool onward = held_ > 0 && at >= start_ && at <= start_ + held_;
  const std::size_t want = std::max(count, onward ? kOnward : kJump);
  if (window_.size() < want) window_.resize(want);
  start_ = at;
  held_ = 0;
  while (held_ < want) {
    const ssize_t n =
        ::pread(fd_, window_.data() + held_, want - held_, static_cast<off_t>(start_ + held_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held_ += static_cast<std::size_t>(n);
  }
  return held_ >= count ? window_.data() : nullptr;
}

std::optional<std::uint64_t> FileWindow::number(std::uint64_t at, std::size_t count,
                                                ByteOrder order) {
  const std::uint8_t* p = this->at(at, count);
  if (p == nullptr || count > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    v = (v << 8) | p[order == ByteOrder::Big ? i : count - 1 - i];
  }
  return v;
}

}  // namespace chromvale::pictures::detail
