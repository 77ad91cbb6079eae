// SPDX-License-Identifier: MIT
// A TIFF's structure, walked without libtiff: the header's byte order and kind (classic or
// BigTIFF), the first directory's entries and where each field's values lie, and every
// strip or tile of the first page by its offset and byte count. What it yields is whether
// the file holds all of that: a file that does not is cut short, whatever libtiff then
// makes of it. The fields' meaning is libtiff's to read (libtiff_file.h).
#pragma once

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

struct TiffFacts {
  // Whole: the header, the first directory, every field's values, every strip or tile of
  // the first page and an old-style JPEG stream lie within the file. FileEnds: one does not.
  StructureEnd end = StructureEnd::FileEnds;
  // What only GDAL reads: the first directory's nodata value (GDAL_NODATA, tag 42113), and a
  // later directory that is a mask (NewSubfileType with its mask bit), as GDAL writes an
  // internal mask.
  bool nodata_tag = false;
  bool mask_page = false;
};

TiffFacts walk_tiff(FileWindow& file);

}  // namespace chromvale::pictures::detail
