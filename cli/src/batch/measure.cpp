// Measuring one picture. The file is read whole into a buffer of its own with plain
// read() calls, which for files in the page cache costs a fraction of mapping them, and
// decoded from there into a second buffer; both are kept from picture to picture. Files
// that cannot be read this way, or are very large, go through bmp::read, which also words
// every failure to open or read.
#include "chromvale/batch/measure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <span>
#include <string>

#include "chromvale/bmp.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/stats.h"

namespace chromvale::batch {
namespace {

// A worker gives back a buffer above this size after use rather than keep it.
constexpr std::size_t kKeepBufferBytes = std::size_t{64} << 20;

// Files above this size are left to bmp::read, which never holds file and picture whole.
constexpr std::size_t kMaxSlurpBytes = std::size_t{256} << 20;

class Bytes {
 public:
  // Reads the whole of a regular file; false when anything goes wrong.
  bool read_file(const std::filesystem::path& path) {
    size_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = read_fd(fd);
    ::close(fd);
    return ok;
  }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_.data(), size_}; }
  void trim() {
    if (data_.size() > kKeepBufferBytes) data_ = PixelMemory();
  }

 private:
  bool read_fd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0 || size > kMaxSlurpBytes) return false;
    if (size > data_.size()) {
      data_ = PixelMemory();
      data_ = PixelMemory(size);
    }
    while (size_ < size) {
      const ssize_t n = ::read(fd, data_.data() + size_, size - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      size_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  PixelMemory data_;
  std::size_t size_ = 0;
};

// The picture a worker decodes into, kept from picture to picture.
class DecodeBuffer {
 public:
  PixelRows rows(int width, int height) {
    picture_.reshape(width, height);
    return picture_.rows();
  }
  void trim() {
    if (picture_.capacity() > kKeepBufferBytes) picture_ = Image24();
  }

 private:
  Image24 picture_;
};

std::string path_text(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

}  // namespace

struct Measurer::Buffers {
  Bytes file;
  DecodeBuffer picture;
};

Measurer::Measurer(MeasureOptions options)
    : options_(options), buffers_(std::make_unique<Buffers>()) {}

Measurer::~Measurer() = default;

PictureResult Measurer::measure(const Input& input) {
  const bool histogram = options_.histogram;
  Buffers& buffers = *buffers_;
  PictureResult result;
  result.file = path_text(input.path);
  if (!input.listing_error.empty()) {
    result.error_japanese = "フォルダーの中を一覧できません：" + input.listing_error;
    result.error_english = "cannot list the folder: " + input.listing_error;
    return result;
  }
  try {
    PixelRows rows;
    const auto allocate = [&](int width, int height) {
      rows = buffers.picture.rows(width, height);
      return rows;
    };
    if (buffers.file.read_file(input.path)) {
      bmp::decode(buffers.file.span(), allocate);
    } else {
      bmp::read(input.path, allocate);
    }
    result.width = rows.width;
    result.height = rows.height;
    if (histogram) {
      result.hues.emplace();
      result.hues->fill(0);
      result.counts = views::class_counts(rows, *result.hues);
    } else {
      result.counts = views::class_counts(rows);
    }
  } catch (const bmp::Error& e) {
    result.error_japanese = e.what();
    result.error_english = std::string(e.english());
  } catch (const std::bad_alloc&) {
    result.error_japanese = "メモリーが足りません";
    result.error_english = "out of memory";
  } catch (const std::exception& e) {
    result.error_japanese = std::string("予期しないエラー：") + e.what();
    result.error_english = std::string("unexpected error: ") + e.what();
  }
  buffers.file.trim();
  buffers.picture.trim();
  return result;
}

}  // namespace chromvale::batch
