/*
 * Reads a regular file whole into a PixelMemory buffer that is kept from call to call: read_file
 * opens the path, read_fd checks the file and fills the buffer, which grows only when too small,
 * and trim gives a large buffer back.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace chromvale::pictures::detail {

bool FileBytes::read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Reset first, so a failed open leaves span() empty.
  size_ = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_fd(fd, max_bytes);
  ::close(fd);
  return ok;
}

void FileBytes::trim(std::size_t keep_bytes) {
  if (data_.size() > keep_bytes) data_ = PixelMemory();
}

bool FileBytes::read_fd(int fd, std::size_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0 || size > max_bytes) return false;
  if (size > data_.size()) {
    // The old buffer is let go before the new one is allocated, so the two are never held
    // together.
    data_ = PixelMemory();
    data_ = PixelMemory(size);
  }
  while (size_ < size) {
    const ssize_t n = ::read(fd, data_.data() + size_, size - size_);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file shrank while being read, which counts as a failure.
    if (n <= 0) return false;
    size_ += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace chromvale::pictures::detail
