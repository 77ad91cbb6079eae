// SPDX-License-Identifier: MIT
// Reading BMP files from disk and writing them back, crash-safely.
//
// Reading streams the file through a buffer of a few megabytes, so the process never holds
// the whole file beside the picture, and reads no further than the headers say the
// picture needs: a device or an endless pipe ends with the error for its first bytes.
// Writing goes through Replacement, a temporary file beside the target that is renamed
// over it only once every byte is on disk. A file that cannot be opened, read or saved is
// named in its message with the system's reason, in the words of texts.h's table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "chromvale/bmp.h"
#include "chromvale/replacement.h"
#include "save_calls.h"
#include "texts.h"

namespace chromvale::bmp {
namespace {

using detail::file_message;
using detail::MessageId;
using detail::Reason;

[[noreturn]] void fail_open(const std::filesystem::path& path, int error) {
  throw ReadError(detail::fault_of(MessageId::CannotOpen),
                  file_message(MessageId::CannotOpen, path, error, detail::open_reason(error)));
}

[[noreturn]] void fail_reading(const std::filesystem::path& path, int error) {
  throw ReadError(detail::fault_of(MessageId::CannotRead),
                  file_message(MessageId::CannotRead, path, error, detail::open_reason(error)));
}

// CannotSave for a failure part way, SaveRefused for one before a byte is written.
[[noreturn]] void fail_save(const std::filesystem::path& path, int error,
                            MessageId id = MessageId::CannotSave) {
  throw WriteError(detail::fault_of(id), file_message(id, path, error, detail::save_reason(error)));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the result, which for a written file can carry a late error.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A file read in order through a buffer of a few megabytes: pread for regular files, so
// that a file cut short by another program while it is read ends early where a mapping
// would fault, and read for pipes, devices and standard input, which are never read
// further than the decoder asks.
class FileSource final : public detail::Source {
 public:
  FileSource(int fd, const std::filesystem::path& path, bool seekable,
             std::optional<std::size_t> size)
      : fd_(fd), path_(path), seekable_(seekable), size_(size) {}

  std::span<const std::uint8_t> at(std::size_t offset, std::size_t least,
                                   std::size_t most) override {
    const std::size_t end = begin_ + filled_;
    if (offset >= begin_ && offset + least <= end) {
      return {buffer_.get() + (offset - begin_), end - offset};
    }
    const std::size_t want = std::max(least, most);
    if (offset >= begin_ && offset < end) {
      keep_from(offset, want);
    } else {
      skip_to(offset);
      reserve(want);
    }
    while (filled_ < least) {
      const std::size_t n = read_some(buffer_.get() + filled_, want - filled_, begin_ + filled_);
      if (n == 0) break;
      filled_ += n;
    }
    return {buffer_.get(), filled_};
  }
  std::size_t scatter_to(std::size_t offset, std::span<iovec> pieces) override {
    std::size_t done = 0;
    const std::size_t end = begin_ + filled_;
    while (!pieces.empty() && offset + done >= begin_ && offset + done < end) {
      const std::size_t n = std::min(pieces.front().iov_len, end - (offset + done));
      std::memcpy(pieces.front().iov_base, buffer_.get() + (offset + done - begin_), n);
      done += n;
      pieces = pieces.subspan(detail::advance(pieces, n));
    }
    if (pieces.empty()) return done;
    if (!seekable_) skip_to(offset + done);
    while (!pieces.empty()) {
      const std::size_t n = read_pieces(pieces, offset + done);
      if (n == 0) break;
      done += n;
      pieces = pieces.subspan(detail::advance(pieces, n));
    }
    if (!seekable_) begin_ = offset + done;  // the stream has moved on; the buffer is spent
    return done;
  }
  [[nodiscard]] std::optional<std::size_t> size() const override { return size_; }
  ~FileSource() override { spare().keep(std::move(buffer_), capacity_); }

 private:
  // The last read buffer of this thread, kept for its next file: a fresh block of a few
  // megabytes for every file costs a page fault per 4 KiB when the heap hands large
  // blocks straight back to the system, as it does under a low MALLOC_TRIM_THRESHOLD_
  // (Dask's workers set one).
  struct Spare {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t capacity = 0;
    void keep(std::unique_ptr<std::uint8_t[]> b, std::size_t c) {
      if (c > capacity) {
        buffer = std::move(b);
        capacity = c;
      }
    }
  };
  static Spare& spare() {
    thread_local Spare kept;
    return kept;
  }

  // Moves the buffered bytes from offset on to the front, in a buffer of at least want.
  void keep_from(std::size_t offset, std::size_t want) {
    const std::size_t kept = begin_ + filled_ - offset;
    if (capacity_ < want) {
      auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(want);
      std::memcpy(bigger.get(), buffer_.get() + (offset - begin_), kept);
      buffer_ = std::move(bigger);
      capacity_ = want;
    } else {
      std::memmove(buffer_.get(), buffer_.get() + (offset - begin_), kept);
    }
    begin_ = offset;
    filled_ = kept;
  }
  void reserve(std::size_t want) {
    if (capacity_ >= want) return;
    buffer_.reset();
    Spare& kept = spare();
    if (kept.capacity >= want) {
      buffer_ = std::move(kept.buffer);
      capacity_ = std::exchange(kept.capacity, 0);
      return;
    }
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(want);
    capacity_ = want;
  }
  // Empties the buffer and moves to offset; a stream reads and drops the bytes between.
  void skip_to(std::size_t offset) {
    if (!seekable_) {
      if (offset < begin_ + filled_) {
        detail::fail_read(MessageId::StreamBehind);
      }
      std::size_t gap = offset - (begin_ + filled_);
      reserve(std::min(gap, kSkipChunk));
      while (gap > 0) {
        const std::size_t n = read_some(buffer_.get(), std::min(gap, capacity_), 0);
        if (n == 0) break;  // the next read ends at once, and the decoder says what is cut
        gap -= n;
      }
    }
    begin_ = offset;
    filled_ = 0;
  }
  std::size_t read_some(std::uint8_t* into, std::size_t n, std::size_t offset) {
    for (;;) {
      const ssize_t got =
          seekable_ ? ::pread(fd_, into, n, static_cast<off_t>(offset)) : ::read(fd_, into, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) fail_reading(path_, errno);
    }
  }

  std::size_t read_pieces(std::span<iovec> pieces, std::size_t offset) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size(), IOV_MAX));
    for (;;) {
      const ssize_t got = seekable_
                              ? ::preadv(fd_, pieces.data(), count, static_cast<off_t>(offset))
                              : ::readv(fd_, pieces.data(), count);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) fail_reading(path_, errno);
    }
  }

  static constexpr std::size_t kSkipChunk = std::size_t{1} << 16;

  int fd_;
  const std::filesystem::path& path_;
  bool seekable_;
  std::optional<std::size_t> size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;   // the file offset of buffer_[0]
  std::size_t filled_ = 0;  // bytes of buffer_ that hold the file from begin_ on
};

// A name beside the target that shows what it is: a leading dot, the target's name and
// ".tmp-". The target's part is cut so that the whole stays within the folder's limit on
// a name's length, as long as the target's own name fits it.
std::filesystem::path temporary_beside(const std::filesystem::path& target,
                                       std::string_view extension) {
  static std::atomic<unsigned> serial{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) +
                             "-" + std::to_string(random() % 1000000007u) + std::string(extension);
  std::string base = target.filename().string();
  constexpr std::size_t kNameMax = 255;
  const std::size_t room = kNameMax - 1 - suffix.size();
  if (base.size() > room && base.size() <= kNameMax) base.resize(room);
  std::filesystem::path name = target;
  name.replace_filename("." + base + suffix);
  return name;
}

class Writer {
 public:
  Writer(int fd, const std::filesystem::path& path) : fd_(fd), path_(path) {
    buffer_.reserve(kChunk);
  }
  void put(const std::uint8_t* data, std::size_t n) {
    if (buffer_.size() + n > kChunk) flush();
    if (n >= kChunk) {
      out(data, n);
    } else {
      buffer_.insert(buffer_.end(), data, data + n);
    }
  }
  void flush() {
    out(buffer_.data(), buffer_.size());
    buffer_.clear();
    // Start writing back what is done while the rest is produced, so that the fsync at
    // the end waits only for the last stretch rather than the whole file.
    if (written_ - synced_ >= kSyncStep) {
      ::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_),
                        SYNC_FILE_RANGE_WRITE);
      synced_ = written_;
    }
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kSyncStep = std::size_t{8} << 20;

  void out(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const ssize_t done = detail::save_calls().write(fd_, data, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        fail_save(path_, errno);
      }
      // A write that takes nothing and reports no error would loop for ever.
      if (done == 0) fail_save(path_, ENOSPC);
      data += done;
      n -= static_cast<std::size_t>(done);
      written_ += static_cast<std::size_t>(done);
    }
  }

  int fd_;
  const std::filesystem::path& path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t written_ = 0;
  std::size_t synced_ = 0;
};

void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, v);
  put_u16(p + 2, v >> 16);
}

constexpr std::uint32_t kHeaders = 14 + 40;

// The bytes of the picture's rows with their padding, refusing what a BMP cannot hold.
std::uint64_t checked_image_bytes(const std::filesystem::path& path, const ConstPixelRows& rows) {
  if (rows.empty() || rows.base == nullptr)
    detail::fail_write(MessageId::EmptyPicture, {utf8(path)});
  const std::uint64_t image_bytes = static_cast<std::uint64_t>(padded_stride(rows.width)) *
                                    static_cast<std::uint64_t>(rows.height);
  if (image_bytes > std::uint64_t{UINT32_MAX} - kHeaders) {
    detail::fail_write(MessageId::TooLargeForBmp, {utf8(path)});
  }
  return image_bytes;
}

std::array<std::uint8_t, kHeaders> file_headers(const ConstPixelRows& rows,
                                                std::uint64_t image_bytes) {
  std::array<std::uint8_t, kHeaders> header{};
  header[0] = 'B';
  header[1] = 'M';
  put_u32(&header[2], static_cast<std::uint32_t>(kHeaders + image_bytes));
  put_u32(&header[10], kHeaders);
  put_u32(&header[14], 40);
  put_u32(&header[18], static_cast<std::uint32_t>(rows.width));
  put_u32(&header[22], static_cast<std::uint32_t>(rows.height));  // positive: bottom-up
  put_u16(&header[26], 1);
  put_u16(&header[28], 24);
  put_u32(&header[34], static_cast<std::uint32_t>(image_bytes));
  put_u32(&header[38], 2835);  // 72 dots per inch, in dots per metre
  put_u32(&header[42], 2835);
  return header;
}

// The whole file, headers and bottom-up rows, through one buffered writer.
void put_file(int fd, const std::filesystem::path& path, const ConstPixelRows& rows,
              std::uint64_t image_bytes) {
  const std::array<std::uint8_t, kHeaders> header = file_headers(rows, image_bytes);
  const std::size_t row_bytes = rows.row_bytes();
  const std::size_t padding = static_cast<std::size_t>(padded_stride(rows.width)) - row_bytes;
  const std::uint8_t zeros[3] = {};
  Writer out(fd, path);
  out.put(header.data(), header.size());
  for (int y = rows.height - 1; y >= 0; --y) {
    out.put(rows.row(y), row_bytes);
    out.put(zeros, padding);
  }
  out.flush();
}

// Saving through a symbolic link replaces the file it points at, not the link.
std::filesystem::path followed(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::is_symlink(path, ignored)) {
    std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
    if (!ignored) return resolved;
  }
  return path;
}

// A file that the user, or everybody, may not write is left alone, even by root, whose
// rename in a writable folder would replace it all the same.
bool read_only(const std::filesystem::path& target, const struct stat& info) {
  return (info.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

// Writes straight into a device, a pipe or a socket, as cp does: renaming over it would
// put a regular file in its place. A pipe that nobody reads is refused rather than waited
// for.
void write_into_special(const std::filesystem::path& path, const std::filesystem::path& target,
                        const ConstPixelRows& rows, std::uint64_t image_bytes) {
  const int raw =
      detail::save_calls().open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (raw < 0) fail_save(path, errno, MessageId::SaveRefused);
  Descriptor fd(raw);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  put_file(fd.get(), path, rows, image_bytes);
  if (fd.close() != 0) fail_save(path, errno);
}

// The bytes go to a temporary file that replaces target only once every one is on disk.
void write_replacing(const std::filesystem::path& path, const std::filesystem::path& target,
                     const ConstPixelRows& rows, std::uint64_t image_bytes) {
  Replacement replacement(path, target);
  put_file(replacement.fd(), path, rows, image_bytes);
  replacement.commit();
}

}  // namespace

namespace {
detail::SaveCalls system_calls() {
  return {[](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
          ::write, ::fsync, ::rename};
}
}  // namespace

detail::SaveCalls& detail::save_calls() {
  static SaveCalls calls = system_calls();
  return calls;
}

void detail::reset_save_calls() {
  save_calls() = system_calls();
}

// 0666 lets the umask decide a new file's mode, as for any file a program creates.
Replacement::Replacement(const std::filesystem::path& path, const std::filesystem::path& target,
                         std::string_view extension)
    : path_(path), target_(target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = temporary_beside(target, extension);
    fd_ = detail::save_calls().open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                    0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST) break;
  }
  if (fd_ < 0) fail_save(path, errno, MessageId::SaveRefused);
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0) ::fchmod(fd_, existing.st_mode & 07777);
}

Replacement::~Replacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

void Replacement::commit() {
  // The data must be on disk before the rename makes it the file the user sees.
  if (detail::save_calls().fsync(fd_) != 0) fail_save(path_, errno);
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) fail_save(path_, errno);
  if (detail::save_calls().rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail_save(path_, errno);
  }
  committed_ = true;
}

Size read(const std::filesystem::path& path, const Allocator& allocate) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail_open(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail_open(path, errno);
  if (S_ISDIR(info.st_mode)) fail_open(path, EISDIR);
  const bool regular = S_ISREG(info.st_mode);
  // Files of the kernel's own (in /proc, say) claim 0 bytes and yet hold some.
  const std::optional<std::size_t> size =
      regular && info.st_size > 0 ? std::optional(static_cast<std::size_t>(info.st_size))
                                  : std::nullopt;
  FileSource source(fd.get(), path, regular, size);
  return detail::decode(source, allocate);
}

Image24 read(const std::filesystem::path& path) {
  Image24 image;
  read(path, [&](int width, int height) {
    image = Image24(width, height);
    return image.rows();
  });
  return image;
}

void write(const std::filesystem::path& path, const ConstPixelRows& rows) {
  const std::uint64_t image_bytes = checked_image_bytes(path, rows);
  const std::filesystem::path target = followed(path);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) {
    write_replacing(path, target, rows, image_bytes);
    return;
  }
  if (S_ISDIR(existing.st_mode)) fail_save(path, EISDIR, MessageId::SaveRefused);
  if (!S_ISREG(existing.st_mode)) {
    write_into_special(path, target, rows, image_bytes);
    return;
  }
  if (read_only(target, existing)) {
    throw WriteError(detail::fault_of(MessageId::SaveRefused),
                     file_message(MessageId::SaveRefused, path, EACCES, Reason::ReadOnlyFile));
  }
  write_replacing(path, target, rows, image_bytes);
}

void write(int fd, const std::filesystem::path& name, const ConstPixelRows& rows) {
  put_file(fd, name, rows, checked_image_bytes(name, rows));
}

}  // namespace chromvale::bmp
