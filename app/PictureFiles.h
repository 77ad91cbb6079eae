// SPDX-License-Identifier: MIT
// Reading the window's pictures from files, into 24-bit pictures over the window's own
// picture memory. 開く reads a BMP through the BMP reader, as it always has; a picture
// named on the command line or dropped on the window may be of any format the batch
// companion reads, and goes through the picture reader, band by band, into the same kind
// of picture. Every failure is the reader's error, whose what() is the Japanese message
// the error box shows.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <filesystem>

#include "chromvale/bmp.h"

namespace chromvale {

// The most pixels a picture the window opens may have: as many as the largest BMP it
// reads. The window holds every picture twice, as the source and as the working view, at
// three bytes a pixel (1.5 GiB at this size), and each view rewrites the whole working
// picture on the window's one thread; chromvale-cli measures larger pictures band by band
// in bounded memory.
inline constexpr std::int64_t kMaxWindowPixels = bmp::kMaxPixels;

// A file name as the file dialogs and Qt's drop events give it, as a path.
std::filesystem::path to_path(const QString& file);

// The BMP file, decoded straight into the picture's buffer, so the picture is never held
// twice. An empty file gives a null image.
QImage read_bmp_picture(const std::filesystem::path& file);

// A picture of any format the picture reader reads (BMP, JPEG, PNG, TIFF, WebP, HEIF,
// GIF: the content decides), as a viewer shows it and as chromvale-cli reads it. A picture
// of more than kMaxWindowPixels is refused before any of its pixels is decoded, with a
// message that gives its size and points to chromvale-cli. An empty file gives a null
// image, as it does for a BMP. A many-band or 16-bit TIFF shows its bands named R, G and B
// as the batch companion reads them; one without them is refused with its bands' names.
QImage read_any_picture(const std::filesystem::path& file);

}  // namespace chromvale
