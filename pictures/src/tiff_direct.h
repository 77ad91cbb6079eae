// SPDX-License-Identifier: MIT
// TIFFs read through libtiff directly, for the layouts libvips refuses or misreads (the
// reader tiff_reader() chose): strip by strip or tile by tile, by the same pixel rules as
// libvips' stream.
#pragma once

#include <memory>

#include "chromvale/pictures.h"
#include "containers/file_window.h"
#include "libtiff_file.h"
#include "picture_reader.h"
#include "tiff_route.h"

namespace chromvale::pictures::detail {

// Reads the header of the TIFF that tiff holds open, for the reader that tiff_reader() chose
// from its layout (Samples or Rgba): an Error of kind Corrupt for a page or block of no
// size, Unsupported for one the reader cannot take, TooLarge past options.max_pixels.
// file, the window tiff reads through, must outlive the reader.
std::unique_ptr<PictureReader> tiff_direct(std::unique_ptr<LibtiffFile> tiff, FileWindow& file,
                                           TiffReader reader, const ReadOptions& options);

}  // namespace chromvale::pictures::detail
