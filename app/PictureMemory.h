// SPDX-License-Identifier: MIT
// The window's pictures as QImages in Format_BGR888, three bytes a pixel in blue, green,
// red order, over memory from PixelMemory (2 MiB pages for large pictures), and the
// pixel rows of such an image.
#pragma once

#include <QImage>

#include "chromvale/pixel_rows.h"

namespace chromvale {

inline constexpr QImage::Format kPictureFormat = QImage::Format_BGR888;

// A new, uninitialised 24-bit picture of width x height (both above 0), or a null image
// when there is no memory for it.
QImage new_picture(int width, int height);

// The rows of a 24-bit picture; empty rows for a null image. The writable form detaches
// the image from any other that shares its buffer, as QImage::bits() does.
PixelRows rows_of(QImage& picture);
ConstPixelRows rows_of(const QImage& picture);

}  // namespace chromvale
