// SPDX-License-Identifier: MIT
// A HEIF's (or AVIF's) top-level boxes, each by its size in 32 or 64 bits.
#pragma once

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

struct HeifFacts {
  // Whole: every box lies in the file, or the last one runs to its end by its size of 0.
  // FileEnds: a box's header or its size runs past the end. Nonsense: a size below a
  // box's own header.
  StructureEnd end = StructureEnd::FileEnds;
};

HeifFacts walk_heif(FileWindow& file);

}  // namespace chromvale::pictures::detail
