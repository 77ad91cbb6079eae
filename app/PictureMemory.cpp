// SPDX-License-Identifier: MIT
// A QImage over a PixelMemory block, which the image frees when its last copy goes.
#include "PictureMemory.h"

#include <new>

#include "chromvale/pixel_memory.h"

namespace chromvale {
namespace {

// Builds 24-bit pictures over PixelMemory blocks. new_picture sizes a block as padded_stride rows
// times height and wraps it in a QImage, with free_memory as the cleanup that deletes the block
// once the image's last copy goes. rows_of exposes a picture's rows, and gives empty rows for a
// null image.
void free_memory(void* memory) {
  delete static_cast<PixelMemory*>(memory);
}

}  // namespace

QImage new_picture(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::ptrdiff_t stride = padded_stride(width);
  PixelMemory* memory = nullptr;
  try {
    // Multiplied in size_t, so a large picture's byte count does not overflow int.
    memory = new PixelMemory(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    // Running out of memory gives a null image, which callers test with isNull.
    return {};
  }
  QImage picture(memory->data(), width, height, stride, kPictureFormat, free_memory, memory);
  if (picture.isNull()) free_memory(memory);
  return picture;
}

PixelRows rows_of(QImage& picture) {
  if (picture.isNull()) return {};
  return {picture.bits(), picture.bytesPerLine(), picture.width(), picture.height()};
}

ConstPixelRows rows_of(const QImage& picture) {
  if (picture.isNull()) return {};
  return {picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height()};
}

}  // namespace chromvale
