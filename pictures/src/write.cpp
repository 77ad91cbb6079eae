// SPDX-License-Identifier: MIT
// Writing a picture losslessly: BMP through bmp/, PNG and TIFF through libvips, into a
// temporary file beside the target that then replaces it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/bmp.h"
#include "chromvale/pictures.h"
#include "chromvale/pixel_rows.h"
#include "texts.h"
#include "vips_common.h"
#include "vips_stream.h"

namespace chromvale::pictures {
namespace {

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return ext;
}

[[noreturn]] void throw_write_error(std::string_view reason) {
  detail::fail(detail::MessageId::CannotSave, {reason});
}

// A unique name beside path for the bytes before they replace it.
std::string temporary_beside(const std::filesystem::path& path, const std::string& ext) {
  std::string name = path.string() + ".tmp-XXXXXX" + ext;
  const int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
  if (fd < 0) throw_write_error(std::strerror(errno));
  ::close(fd);
  return name;
}

// Gives the temporary file the mode the target has, or a new file's mode (0666 less the
// umask), puts its bytes on disk, and renames it over the target.
bool settle(const std::string& temporary, const std::filesystem::path& path) {
  struct stat existing {};
  mode_t mode;
  if (::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

[[noreturn]] void throw_vips_error() {
  throw_write_error(detail::take_vips_errors());
}

}  // namespace

WriteFormat write_format(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == ".bmp") return WriteFormat::Bmp;
  if (ext == ".png") return WriteFormat::Png;
  if (ext == ".tif" || ext == ".tiff") return WriteFormat::Tiff;
  constexpr std::array<const char*, 6> kLossy = {".jpg",  ".jpeg", ".webp",
                                                 ".heic", ".heif", ".gif"};
  if (std::find(kLossy.begin(), kLossy.end(), ext) != kLossy.end()) {
    detail::fail(detail::MessageId::LossyFormat, {ext});
  }
  detail::fail(detail::MessageId::UnknownFormat);
}

struct BandWriter::State {
  std::filesystem::path path;
  WriteFormat format;
  detail::ImageRef rows;  // the temporary uncompressed file
  int width = 0;
  int next_row = 0;
  std::vector<std::uint8_t> line;  // one row as red, green, blue
};

BandWriter::BandWriter(std::filesystem::path path, int width, int height)
    : state_(std::make_unique<State>()) {
  state_->format = write_format(path);
  if (state_->format == WriteFormat::Bmp) detail::fail(detail::MessageId::BmpNotBanded);
  if (width <= 0 || height <= 0) throw_write_error(detail::kNoPixels);
  state_->path = std::move(path);
  state_->width = width;
  detail::vips_set_threads(0);  // starts libvips; a count below 1 keeps 1 thread
  state_->rows = detail::ImageRef(vips_image_new_temp_file("%s.v"));
  VipsImage* const rows = state_->rows.get();
  if (rows == nullptr) throw_vips_error();
  vips_image_init_fields(rows, width, height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  if (vips_image_write_prepare(rows) != 0) throw_vips_error();
  state_->line.resize(static_cast<std::size_t>(width) * 3);
}

BandWriter::~BandWriter() = default;

void BandWriter::write(const ConstPixelRows& band) {
  State& s = *state_;
  for (int y = 0; y < band.height; ++y) {
    copy_swapping_red_blue(band.row(y), s.line.data(), s.width);
    if (vips_image_write_line(s.rows.get(), s.next_row, s.line.data()) != 0) throw_vips_error();
    ++s.next_row;
  }
}

void BandWriter::finish() {
  State& s = *state_;
  if (s.next_row != vips_image_get_height(s.rows.get())) throw_write_error(detail::kRowsMissing);
  if (vips_image_wio_input(s.rows.get()) != 0) throw_vips_error();
  // Classic TIFF offsets are 32 bits; well before that, the file is BigTIFF.
  constexpr std::int64_t kClassicTiffBytes = std::int64_t{1} << 31;
  const std::int64_t bytes = std::int64_t{s.width} * s.next_row * 3;
  const std::string ext = s.format == WriteFormat::Png ? ".png" : ".tif";
  const std::string temporary = temporary_beside(s.path, ext);
  const int failed =
      s.format == WriteFormat::Png
          ? vips_pngsave(s.rows.get(), temporary.c_str(), "strip", TRUE, nullptr)
          : vips_tiffsave(s.rows.get(), temporary.c_str(), "compression",
                          VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "tile", TRUE, "bigtiff",
                          bytes > kClassicTiffBytes, "strip", TRUE, nullptr);
  std::string reason = failed ? detail::take_vips_errors() : "";
  vips_error_clear();
  if (!failed && !settle(temporary, s.path)) reason = std::strerror(errno);
  if (!reason.empty()) {
    std::remove(temporary.c_str());
    throw_write_error(reason);
  }
}

void write(const std::filesystem::path& path, const ConstPixelRows& rows) {
  const WriteFormat format = write_format(path);
  if (format == WriteFormat::Bmp) {
    try {
      bmp::write(path, rows);
    } catch (const bmp::Error& e) {
      throw Error(ErrorKind::Io, e.message());
    }
    return;
  }
  if (rows.empty()) throw_write_error(detail::kNoPixels);
  BandWriter writer(path, rows.width, rows.height);
  writer.write(rows);
  writer.finish();
}

}  // namespace chromvale::pictures
