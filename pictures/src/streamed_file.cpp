// SPDX-License-Identifier: MIT
#include "streamed_file.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "containers/signatures.h"
#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

std::atomic<double> stream_wait{10.0};

// Bytes enough for every signature.
constexpr std::size_t kHead = 12;

bool is_stream(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode) ||
         S_ISBLK(info.st_mode);
}

// An unnamed file of the temporary folder, gone when its descriptor is closed.
int unnamed_file() {
  const char* const folder = std::getenv("TMPDIR");
  const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = where + "/chromvale-stream-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// A descriptor closed when it goes.
struct Closing {
  int fd;
  ~Closing() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void set_stream_wait(double seconds) {
  stream_wait = seconds;
}

StreamedFile::StreamedFile(const std::filesystem::path& path) : path_(path) {
  if (!is_stream(path)) return;
  // Opened without blocking, so that a named pipe with no writer does not hold the open.
  const Closing in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return;  // the readers say why it cannot be opened, as for any file
  Closing copy{unnamed_file()};
  const std::string name = utf8(path);
  const auto fail_reading = [&](int error) {
    fail(MessageId::StreamUnread, {name, std::strerror(error)});
  };
  if (copy.fd < 0) fail_reading(errno);
  const auto put = [&](const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t w = ::write(copy.fd, bytes + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail_reading(w < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(w);
    }
  };
  const int wait_ms = static_cast<int>(std::lround(stream_wait.load() * 1000));
  std::array<char, 1 << 16> chunk{};
  std::string head;
  for (;;) {
    pollfd ready{in.fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, wait_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) fail_reading(errno);
    if (polled == 0) fail(MessageId::StreamSilent, {name, seconds_text(stream_wait.load())});
    const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) fail_reading(errno);
    if (n == 0) break;  // the writer is done
    const auto got = static_cast<std::size_t>(n);
    if (head.size() < kHead) {
      const std::size_t more = std::min(got, kHead - head.size());
      head.append(chunk.data(), more);
      // What starts no picture is read no further: an endless device ends here.
      if (head.size() == kHead && format_by_signature(head) == nullptr) {
        put(head.data(), head.size());
        break;
      }
    }
    put(chunk.data(), got);
  }
  copy_ = copy.fd;
  copy.fd = -1;
  path_ = "/proc/self/fd/" + std::to_string(copy_);
}

StreamedFile::~StreamedFile() {
  if (copy_ >= 0) ::close(copy_);
}

}  // namespace chromvale::pictures::detail
