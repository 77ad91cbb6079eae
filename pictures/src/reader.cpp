// SPDX-License-Identifier: MIT
// The format dispatch: a file that starts with "BM" is a BMP and goes through bmp/, with
// its own texts and pixels, and its errors, which are already of the kinds every reader
// gives; every other file goes to libvips, whose loaders recognise the content. The file
// name never decides.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "chromvale/bmp.h"
#include "chromvale/pictures.h"
#include "texts.h"
#include "vips_stream.h"

namespace chromvale::pictures {
namespace {

// Buffers above this size are given back after the picture rather than kept.
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

// What the dispatch needs to know of a file before choosing its reader. Only a regular
// file is looked into: reading the first bytes of a pipe or a device would take them from
// the reader that comes after, so those go to bmp/, which reads a stream as it comes and
// stops at the first bytes that are not a bitmap (a device such as /dev/zero included).
struct Probe {
  bool regular = false;
  bool empty = false;
  std::string magic;  // the first two bytes of a regular file, or fewer for a shorter one
};

// Nothing when the file cannot be opened or read, which bmp/ then words as it words it
// for a BMP.
std::optional<Probe> probe(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  Probe found;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    found.regular = true;
    found.empty = info.st_size == 0;
    char bytes[2] = {};
    ssize_t n;
    do {
      n = ::read(fd, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    found.magic.assign(bytes, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return found;
}

// BMP files, empty files (an empty picture, as the window reads them), special files and
// files that cannot be opened go to bmp/.
bool for_bmp(const std::optional<Probe>& found) {
  return !found || !found->regular || found->empty || found->magic == "BM";
}

}  // namespace

struct Reader::Buffers {
  Image24 picture;
  detail::BandBuffers band;

  void trim() {
    if (picture.capacity() > kKeepBytes) picture = Image24();
    if (band.bgr.size() > kKeepBytes) band.bgr = PixelMemory();
    if (band.alpha.size() > kKeepBytes) band.alpha = PixelMemory();
  }

  // A BMP read whole through bmp/, which streams the file, and handed over as one band.
  Info stream_bmp(const std::filesystem::path& path, const InfoHandler& on_info,
                  const BandHandler& on_band, const ReadOptions& options) {
    Info info{.format = "bmp", .colour_space = "srgb"};
    const auto allocate = [&](int width, int height) {
      info.width = width;
      info.height = height;
      if (std::int64_t{width} * height > options.max_pixels) {
        detail::fail(detail::MessageId::MorePixelsThanAllowed);
      }
      on_info(info);
      picture.reshape(width, height);
      return picture.rows();
    };
    bmp::read(path, allocate);  // its errors already have the kind every reader gives
    if (info.width > 0) on_band({.rows = std::as_const(picture).rows(), .first_row = 0});
    return info;
  }
};

Reader::Reader() : buffers_(std::make_unique<Buffers>()) {}
Reader::~Reader() = default;

Info Reader::stream(const std::filesystem::path& path, const InfoHandler& on_info,
                    const BandHandler& on_band, const ReadOptions& options) {
  struct Trim {
    Buffers& buffers;
    ~Trim() { buffers.trim(); }
  } const trim{*buffers_};
  try {
    if (for_bmp(probe(path))) return buffers_->stream_bmp(path, on_info, on_band, options);
    return detail::vips_stream(path, on_info, on_band, options, buffers_->band);
  } catch (const std::bad_alloc&) {
    detail::fail(detail::MessageId::OutOfMemory);
  }
}

Info stream(const std::filesystem::path& path, const InfoHandler& on_info,
            const BandHandler& on_band, const ReadOptions& options) {
  Reader reader;
  return reader.stream(path, on_info, on_band, options);
}

Info read(const std::filesystem::path& path, Image24& into, const ReadOptions& options) {
  ReadOptions whole = options;
  whole.alpha = false;
  into.reshape(0, 0);
  const Info info = stream(
      path, [&](const Info& i) { into.reshape(i.width, i.height); },
      [&](const Band& band) {
        const PixelRows rows = into.rows();
        for (int y = 0; y < band.rows.height; ++y) {
          std::memcpy(rows.row(band.first_row + y), band.rows.row(y), band.rows.row_bytes());
        }
      },
      whole);
  // A streaming caller sees an empty file as a picture with no rows; one that wants the
  // picture gets nothing it could measure or save, so it is told why.
  if (info.width == 0) detail::fail(detail::MessageId::FileEmpty);
  return info;
}

void set_decode_threads(int threads) {
  detail::vips_set_threads(threads);
}

}  // namespace chromvale::pictures
