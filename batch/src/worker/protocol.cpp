// SPDX-License-Identifier: MIT
#include "protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

// The length a header gives, or nothing while fewer than kHeader bytes are there. A
// length past kMostFrameBytes is no message: the peer is not itself.
std::optional<std::size_t> length_of(std::string_view bytes) {
  if (bytes.size() < kHeader) return std::nullopt;
  wire::Reader in(bytes.substr(1, 8));
  const auto length = in.get<std::uint64_t>();
  if (length > kMostFrameBytes) {
    throw std::length_error("a message claims " + std::to_string(length) +
                            " bytes, more than any message holds");
  }
  return static_cast<std::size_t>(length);
}

// A body is read in parts of this size at the most, so that its memory grows with the
// bytes that come rather than with the length its header claims.
constexpr std::size_t kReadPart = std::size_t{1} << 20;

// pass, when >= 0, goes with the first bytes sent.
bool write_all(int fd, std::string_view bytes, int pass = -1) {
  while (!bytes.empty()) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &pass, sizeof(int));
    }
    // No SIGPIPE for a peer that is gone: the caller hears of it as false.
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pass = -1;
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

bool send_frame(int fd, Frame type, std::string_view body, int pass) {
  return write_all(fd, header(type, body.size()) + std::string(body), pass);
}

std::optional<Envelope> receive_frame(int fd) {
  std::array<char, kHeader> head{};
  if (!read_all(fd, head.data(), head.size())) return std::nullopt;
  const std::size_t length = *length_of({head.data(), head.size()});
  Envelope message{static_cast<Frame>(head[0]), {}};
  while (message.body.size() < length) {
    const std::size_t had = message.body.size();
    message.body.resize(had + std::min(kReadPart, length - had));
    if (!read_all(fd, message.body.data() + had, message.body.size() - had)) {
      throw std::length_error("the stream ended inside a message");
    }
  }
  return message;
}

Inbox::Inbox(Inbox&& other) noexcept
    : bytes_(std::move(other.bytes_)), descriptors_(std::move(other.descriptors_)) {
  other.descriptors_.clear();
}

Inbox& Inbox::operator=(Inbox&& other) noexcept {
  if (this != &other) {
    for (const int fd : descriptors_) ::close(fd);
    bytes_ = std::move(other.bytes_);
    descriptors_ = std::move(other.descriptors_);
    other.descriptors_.clear();
  }
  return *this;
}

Inbox::~Inbox() {
  for (const int fd : descriptors_) ::close(fd);
}

int Inbox::take_descriptor() {
  if (descriptors_.empty()) return -1;
  const int fd = descriptors_.front();
  descriptors_.erase(descriptors_.begin());
  return fd;
}

bool Inbox::fill(int fd) {
  std::array<char, 1 << 16> chunk{};
  for (;;) {
    iovec part{chunk.data(), chunk.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n > 0) {
      for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
          descriptors_.push_back(passed);
        }
      }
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
