// Reading BMP files from disk and writing them back, crash-safely.
//
// Reading maps the file and decodes straight from the mapping, so the only copy of the
// pixels that the process allocates is the picture itself; the mapped pages are the page
// cache's and can be dropped under pressure. Writing goes to a temporary file beside the
// target that is renamed over it only once every byte is on disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "chromvale/bmp.h"
#include "decode_progress.h"

namespace chromvale::bmp {
namespace {

std::string utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

struct Reason {
  const char* japanese;
  const char* english;
};

Reason open_reason(int error) {
  switch (error) {
    case ENOENT:
      return {"ファイルが見つかりません", "no such file"};
    case ENOTDIR:
      return {"途中のフォルダーが見つかりません", "a folder on the path does not exist"};
    case EISDIR:
      return {"ファイルではなくフォルダーです", "it is a folder, not a file"};
    case EACCES:
    case EPERM:
      return {"アクセス権がありません", "permission denied"};
    case ENAMETOOLONG:
      return {"ファイル名が長すぎます", "the name is too long"};
    case ELOOP:
      return {"シンボリックリンクが循環しています", "too many symbolic links"};
    case EMFILE:
    case ENFILE:
      return {"開いているファイルが多すぎます", "too many open files"};
    case ENOMEM:
      return {"メモリーが足りません", "out of memory"};
    case EIO:
      return {"入出力エラーが発生しました", "input/output error"};
    default:
      return {nullptr, nullptr};
  }
}

Reason write_reason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return {"ディスクの空き容量が足りません", "the disk is full"};
    case EROFS:
      return {"読み取り専用の場所です", "the location is read-only"};
    case ENOENT:
    case ENOTDIR:
      return {"保存先のフォルダーがありません", "the folder to save into does not exist"};
    case EISDIR:
      return {"同じ名前のフォルダーがあります", "a folder of that name is in the way"};
    case EFBIG:
      return {"ファイルが大きすぎます", "the file is too large"};
    default:
      return open_reason(error);
  }
}

// "<what>「<file>」<verb>：<reason>", with the system's own text where we have none.
template <typename E>
[[noreturn]] void fail_file(ErrorKind kind, const std::filesystem::path& path,
                            const char* japanese_verb, const char* english_verb, int error,
                            Reason reason) {
  const std::string name = utf8(path);
  const std::string system = std::generic_category().message(error);
  const std::string ja_reason = reason.japanese
                                    ? std::string(reason.japanese)
                                    : "エラー番号 " + std::to_string(error) + "、" + system;
  const std::string en_reason = reason.english ? std::string(reason.english) : system;
  throw E(kind, "ファイル「" + name + "」" + japanese_verb + "：" + ja_reason,
          std::string(english_verb) + " '" + name + "': " + en_reason);
}

[[noreturn]] void fail_open(const std::filesystem::path& path, int error) {
  fail_file<ReadError>(ErrorKind::kOpen, path, "を開けません", "cannot open", error,
                       open_reason(error));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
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

class Mapping {
 public:
  Mapping(int fd, std::size_t size)
      : size_(size), data_(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) {
    if (data_ != MAP_FAILED) ::madvise(data_, size_, MADV_SEQUENTIAL);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  [[nodiscard]] bool ok() const { return data_ != MAP_FAILED; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), size_};
  }
  // Called as decoding passes offset. Maps the next stretch of pages in one call, which is
  // cheaper than a page fault for each, and drops the pages already decoded from this
  // process, so that the file and the picture are never resident in full together. The
  // page cache keeps the dropped pages.
  void advance(std::size_t offset) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (offset + kStep > populated_ && populated_ < size_) {
      const std::size_t end = std::min(size_, populated_ + 2 * kStep);
      // Kernels before 5.14 refuse this advice; the pages then fault in one by one.
      (void)::madvise(static_cast<std::uint8_t*>(data_) + populated_, end - populated_,
                      MADV_POPULATE_READ);
      populated_ = end;
    }
    const std::size_t done = offset / page * page;
    if (done >= released_ + kStep) {
      ::madvise(static_cast<std::uint8_t*>(data_) + released_, done - released_, MADV_DONTNEED);
      released_ = done;
    }
  }

 private:
  static constexpr std::size_t kStep = std::size_t{8} << 20;

  std::size_t size_;
  void* data_;
  std::size_t populated_ = 0;  // a multiple of the page size, or size_
  std::size_t released_ = 0;
};

// For what cannot be mapped (pipes, special files): read it all.
std::vector<std::uint8_t> read_all(int fd, const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_file<ReadError>(ErrorKind::kIo, path, "を読み込めません", "cannot read", errno,
                           open_reason(errno));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> serial{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
                             std::to_string(random() % 1000000007u);
  std::filesystem::path name = target;
  name.replace_filename("." + target.filename().string() + ".tmp-" + suffix);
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
      const ssize_t done = ::write(fd_, data, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        fail_file<WriteError>(ErrorKind::kIo, path_, "に保存できません", "cannot save", errno,
                              write_reason(errno));
      }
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

}  // namespace

Size read(const std::filesystem::path& path, const Allocator& allocate) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail_open(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail_open(path, errno);
  if (S_ISDIR(info.st_mode)) fail_open(path, EISDIR);
  if (S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return {};
    Mapping mapping(fd.get(), size);
    if (mapping.ok()) {
      return detail::decode(mapping.bytes(), allocate,
                            [&](std::size_t done) { mapping.advance(done); });
    }
  }
  const std::vector<std::uint8_t> bytes = read_all(fd.get(), path);
  return decode(bytes, allocate);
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
  if (rows.empty() || rows.base == nullptr) {
    throw WriteError(
        ErrorKind::kEmptyPicture,
        "空の画像は保存できません（ファイル「" + utf8(path) + "」、幅または高さが 0 です）",
        "cannot save an empty picture to '" + utf8(path) + "' (its width or height is 0)");
  }
  const std::size_t row_bytes = rows.row_bytes();
  const std::size_t padded = (row_bytes + 3) & ~std::size_t{3};
  const std::uint64_t image_bytes = std::uint64_t{padded} * static_cast<std::uint64_t>(rows.height);
  constexpr std::uint32_t kHeaders = 14 + 40;
  if (image_bytes > std::uint64_t{UINT32_MAX} - kHeaders) {
    throw WriteError(
        ErrorKind::kTooLarge,
        "画像が大きすぎて BMP ファイルに保存できません（ファイル「" + utf8(path) + "」）",
        "the picture is too large for a BMP file: '" + utf8(path) + "'");
  }

  // Saving through a symbolic link replaces the file it points at, not the link.
  std::filesystem::path target = path;
  std::error_code ignored;
  if (std::filesystem::is_symlink(path, ignored)) {
    const std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
    if (!ignored) target = resolved;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    fail_file<WriteError>(ErrorKind::kOpen, path, "に保存できません", "cannot save", EISDIR,
                          write_reason(EISDIR));
  }

  // 0666 lets the umask decide a new file's mode, as for any file a program creates.
  std::filesystem::path temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temporary = temporary_beside(target);
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) {
    fail_file<WriteError>(ErrorKind::kOpen, path, "に保存できません", "cannot save", errno,
                          write_reason(errno));
  }
  Descriptor fd(raw);
  try {
    if (exists) ::fchmod(fd.get(), existing.st_mode & 07777);

    std::uint8_t header[kHeaders] = {};
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, static_cast<std::uint32_t>(kHeaders + image_bytes));
    put_u32(header + 10, kHeaders);
    put_u32(header + 14, 40);
    put_u32(header + 18, static_cast<std::uint32_t>(rows.width));
    put_u32(header + 22, static_cast<std::uint32_t>(rows.height));  // positive: bottom-up
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    put_u32(header + 34, static_cast<std::uint32_t>(image_bytes));
    put_u32(header + 38, 2835);  // 72 dots per inch, in dots per metre
    put_u32(header + 42, 2835);

    Writer out(fd.get(), path);
    out.put(header, sizeof header);
    const std::uint8_t zeros[3] = {};
    for (int y = rows.height - 1; y >= 0; --y) {
      out.put(rows.row(y), row_bytes);
      out.put(zeros, padded - row_bytes);
    }
    out.flush();
    // The data must be on disk before the rename makes it the file the user sees.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
      fail_file<WriteError>(ErrorKind::kIo, path, "に保存できません", "cannot save", errno,
                            write_reason(errno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      fail_file<WriteError>(ErrorKind::kIo, path, "に保存できません", "cannot save", errno,
                            write_reason(errno));
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace chromvale::bmp
