// SPDX-License-Identifier: MIT
#include "protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "chromvale/wire.h"

namespace chromvale::batch::worker {
namespace {

constexpr std::size_t kHeader = 1 + 8;

std::string header(Frame type, std::size_t length) {
  wire::Writer out;
  out.put(type);
  out.put(static_cast<std::uint64_t>(length));
  return out.take();
}

// The length a header gives, or nothing while fewer than kHeader bytes are there.
std::optional<std::size_t> length_of(std::string_view bytes) {
  if (bytes.size() < kHeader) return std::nullopt;
  wire::Reader in(bytes.substr(1, 8));
  return static_cast<std::size_t>(in.get<std::uint64_t>());
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // No SIGPIPE for a peer that is gone: the caller hears of it as false.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// false at the end of the stream before any byte; throws when it ends part way.
bool read_all(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (got == 0) return false;
      throw std::length_error("the stream ended inside a message");
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool send_frame(int fd, Frame type, std::string_view body) {
  return write_all(fd, header(type, body.size())) && write_all(fd, body);
}

std::optional<Envelope> receive_frame(int fd) {
  std::array<char, kHeader> head{};
  if (!read_all(fd, head.data(), head.size())) return std::nullopt;
  const std::size_t length = *length_of({head.data(), head.size()});
  Envelope message{static_cast<Frame>(head[0]), std::string(length, '\0')};
  if (length > 0 && !read_all(fd, message.body.data(), length)) {
    throw std::length_error("the stream ended inside a message");
  }
  return message;
}

bool Inbox::fill(int fd) {
  std::array<char, 1 << 16> chunk{};
  for (;;) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) {
      bytes_.append(chunk.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the end of the stream, or the socket failed
  }
}

std::optional<Envelope> Inbox::next() {
  const std::optional<std::size_t> length = length_of(bytes_);
  if (!length || bytes_.size() < kHeader + *length) return std::nullopt;
  Envelope message{static_cast<Frame>(bytes_[0]), bytes_.substr(kHeader, *length)};
  bytes_.erase(0, kHeader + *length);
  return message;
}

}  // namespace chromvale::batch::worker
