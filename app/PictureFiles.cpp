// SPDX-License-Identifier: MIT
// Both readers hand their rows to memory from new_picture, so a picture is decoded into
// the buffer the window keeps, and nothing is handed back unless the whole file was read.
#include "PictureFiles.h"

#include <QDir>
#include <cstring>
#include <limits>
#include <string>

#include "PictureMemory.h"
#include "chromvale/error.h"
#include "chromvale/message.h"
#include "chromvale/pictures.h"

namespace chromvale {
namespace {

// A picture over the window's limit, in the words the BMP reader refuses one with, so that
// every format is refused alike: {0} x {1} the picture, {2} the limit.
constexpr Text kTooManyPixels{"画像が大きすぎます（{0} × {1} 画素、上限は {2} 画素）",
                              "the picture of {0} x {1} pixels is over the limit of {2} pixels"};
// What a user does with such a picture instead, said after the refusal.
constexpr Text kMeasureWithCli{
    "この大きさの画像は chromvale-cli で測れます（stats、render、readout）。",
    "measure it with chromvale-cli (stats, render, readout), which reads it band by band"};

// A many-band picture without bands named R, G and B (or whose colour bands have no 8-bit
// levels) has nothing the views could show: {0} its bands.
constexpr Text kNoColourBands{
    "この画像には表示できる R・G・B の帯がありません（帯: {0}）。各帯は chromvale-cli で測れます",
    "the picture has no R, G and B bands to show (its bands: {0}); chromvale-cli measures "
    "each band"};

void refuse_if_no_colour(const pictures::Info& info) {
  if (info.has_colour) return;
  throw Error(ErrorKind::Unsupported, message(kNoColourBands, {pictures::band_list(info)}));
}

void refuse_if_too_large(const pictures::Info& info) {
  if (std::int64_t{info.width} * info.height <= kMaxWindowPixels) return;
  throw Error(ErrorKind::TooLarge,
              message(kTooManyPixels, {std::to_string(info.width), std::to_string(info.height),
                                       std::to_string(kMaxWindowPixels)}));
}

// The refusal, whichever reader made it, with what to do instead.
Error with_cli_pointer(const Error& refused) {
  return Error(ErrorKind::TooLarge,
               {std::string(refused.japanese()) + "\n" + std::string(kMeasureWithCli.japanese),
                std::string(refused.english()) + "; " + std::string(kMeasureWithCli.english)});
}

}  // namespace

std::filesystem::path to_path(const QString& file) {
  return std::filesystem::path(QDir::toNativeSeparators(file).toStdU16String());
}

QImage read_bmp_picture(const std::filesystem::path& file) {
  QImage picture;
  bmp::read(file, [&picture](int width, int height) {
    picture = new_picture(width, height);
    // A null image (no memory) hands back no rows, which the reader reports in Japanese.
    return rows_of(picture);
  });
  return picture;
}

QImage read_any_picture(const std::filesystem::path& file) {
  // The window's own limit is checked once the size is known and before any pixel is
  // decoded, rather than the reader's, which refuses without giving the size; a BMP's is
  // the BMP reader's own, at the same limit and in the same words.
  pictures::ReadOptions options;
  options.max_pixels = std::numeric_limits<std::int64_t>::max();
  // A picture without R, G and B reaches allocate, which refuses it in the window's words.
  options.without_levels = true;
  QImage picture;
  PixelRows rows;
  const auto allocate = [&picture, &rows](const pictures::Info& info) {
    refuse_if_no_colour(info);
    refuse_if_too_large(info);
    picture = new_picture(info.width, info.height);
    if (picture.isNull()) throw Error(ErrorKind::Memory, message(texts::kNoPictureMemory));
    rows = rows_of(picture);
  };
  const auto copy_band = [&rows](const pictures::Band& band) {
    for (int y = 0; y < band.rows.height; ++y) {
      std::memcpy(rows.row(band.first_row + y), band.rows.row(y), band.rows.row_bytes());
    }
  };
  try {
    pictures::stream(file, allocate, copy_band, options);
  } catch (const Error& error) {
    if (error.kind() == ErrorKind::TooLarge) throw with_cli_pointer(error);
    throw;
  }
  return picture;
}

}  // namespace chromvale
