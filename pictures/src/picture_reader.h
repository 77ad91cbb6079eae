// SPDX-License-Identifier: MIT
// A picture whose header has been read, which then reads its pixels once, band by band:
// through libvips (vips_stream.cpp) or through libtiff (tiff_direct.cpp). The header is
// read apart from the pixels, so that the Info can be refused before any pixel is decoded
// and a reader of windows learns the Info without decoding at all.
#pragma once

#include "band_buffers.h"
#include "chromvale/pictures.h"

namespace chromvale::pictures::detail {

class PictureReader {
 public:
  PictureReader() = default;
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;
  virtual ~PictureReader() = default;

  [[nodiscard]] virtual const Info& info() const = 0;
  // Every band, top to bottom, into buffers and on to on_band. Throws Error.
  virtual void read(const BandHandler& on_band, BandBuffers& buffers) = 0;
};

}  // namespace chromvale::pictures::detail
