// SPDX-License-Identifier: MIT
// Writing a picture losslessly: BMP through bmp/, PNG and TIFF through libvips, and the
// small PNGs of write_png through libpng's writer alone. A PNG or a TIFF is saved
// into the temporary file of a bmp::Replacement, the rename-over step that bmp::write
// uses too, which replaces the target only once the bytes are on disk. A failure of any step is an
// Error of kind Io; bmp/'s own failures keep its words.
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/bmp.h"
#include "chromvale/pictures.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/replacement.h"
#include "png_encode.h"
#include "texts.h"
#include "vips_common.h"

namespace chromvale::pictures {
namespace {

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return ext;
}

[[noreturn]] void fail_save(std::string_view reason) {
  detail::fail(detail::MessageId::CannotSave, {reason});
}

// A failed libvips call, with libvips' words for it.
[[noreturn]] void fail_vips_save() {
  fail_save(detail::take_vips_errors());
}

// Runs a step of bmp/ (the BMP writer, or the rename-over step) and reports its failure as
// every failure to save is reported: of kind Io, in bmp/'s words.
template <class Step>
void through_bmp(const Step& step) {
  try {
    step();
  } catch (const bmp::Error& e) {
    throw Error(ErrorKind::Io, e.message());
  }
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

  // Saves the rows into the file at name; 0 on success, as libvips' calls return.
  [[nodiscard]] int save_as(const std::filesystem::path& name) const {
    if (format == WriteFormat::Png) {
      return vips_pngsave(rows.get(), name.c_str(), "strip", TRUE, nullptr);
    }
    // Classic TIFF offsets are 32 bits; well before that, the file is BigTIFF.
    constexpr std::int64_t kClassicTiffBytes = std::int64_t{1} << 31;
    const std::int64_t bytes = std::int64_t{width} * next_row * 3;
    return vips_tiffsave(rows.get(), name.c_str(), "compression",
                         VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "tile", TRUE, "bigtiff",
                         bytes > kClassicTiffBytes, "strip", TRUE, nullptr);
  }
};

BandWriter::BandWriter(std::filesystem::path path, int width, int height)
    : state_(std::make_unique<State>()) {
  state_->format = write_format(path);
  if (state_->format == WriteFormat::Bmp) detail::fail(detail::MessageId::BmpNotBanded);
  if (width <= 0 || height <= 0) fail_save(detail::kNoPixels);
  state_->path = std::move(path);
  state_->width = width;
  detail::vips_set_threads(0);  // starts libvips; a count below 1 keeps 1 thread
  state_->rows = detail::ImageRef(vips_image_new_temp_file("%s.v"));
  VipsImage* const rows = state_->rows.get();
  if (rows == nullptr) fail_vips_save();
  vips_image_init_fields(rows, width, height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  if (vips_image_write_prepare(rows) != 0) fail_vips_save();
  state_->line.resize(static_cast<std::size_t>(width) * 3);
}

BandWriter::~BandWriter() = default;

void BandWriter::write(const ConstPixelRows& band) {
  State& s = *state_;
  for (int y = 0; y < band.height; ++y) {
    copy_swapping_red_blue(band.row(y), s.line.data(), s.width);
    if (vips_image_write_line(s.rows.get(), s.next_row, s.line.data()) != 0) fail_vips_save();
    ++s.next_row;
  }
}

void BandWriter::finish() {
  State& s = *state_;
  if (s.next_row != vips_image_get_height(s.rows.get())) fail_save(detail::kRowsMissing);
  if (vips_image_wio_input(s.rows.get()) != 0) fail_vips_save();
  through_bmp([&] {
    bmp::Replacement replacement(s.path, s.path, s.format == WriteFormat::Png ? ".png" : ".tif");
    if (s.save_as(replacement.temporary()) != 0) fail_vips_save();
    vips_error_clear();  // a save that worked may still leave notes behind
    replacement.commit();
  });
}

void write(const std::filesystem::path& path, const ConstPixelRows& rows) {
  if (write_format(path) == WriteFormat::Bmp) {
    through_bmp([&] { bmp::write(path, rows); });
    return;
  }
  if (rows.empty()) fail_save(detail::kNoPixels);
  BandWriter writer(path, rows.width, rows.height);
  writer.write(rows);
  writer.finish();
}

namespace {

bool all_grey(const ConstPixelRows& rows) {
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    for (int x = 0; x < rows.width; ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

// Writes all the bytes to fd, retrying after a signal or a short write.
void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_save(std::strerror(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_png(const std::filesystem::path& path, const ConstPixelRows& rows,
               const PngOptions& options) {
  if (write_format(path) != WriteFormat::Png) detail::fail(detail::MessageId::UnknownFormat);
  if (rows.empty()) fail_save(detail::kNoPixels);
  // The file's bytes, in the thread's own memory kept for its next picture: touching fresh
  // memory costs more than the encoding of a small picture.
  thread_local std::vector<std::uint8_t> bytes;
  try {
    detail::encode_png(rows,
                       {.level = options.compression,
                        .filters = options.filters,
                        .grey = options.grey_when_grey && all_grey(rows),
                        .runs = options.runs},
                       bytes);
  } catch (const std::runtime_error& e) {
    fail_save(e.what());
  }
  if (!options.durable) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail_save(std::strerror(errno));
    try {
      write_all(fd, bytes);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) fail_save(std::strerror(errno));
    return;
  }
  through_bmp([&] {
    bmp::Replacement replacement(path, path, ".png");
    write_all(replacement.fd(), bytes);
    replacement.commit();
  });
}

void write(int fd, const std::filesystem::path& name, const ConstPixelRows& rows) {
  through_bmp([&] { bmp::write(fd, name, rows); });
}

}  // namespace chromvale::pictures
