// SPDX-License-Identifier: MIT
// A GIF's blocks, walked from the logical screen to the trailer: the screen's colour table,
// then extensions and images, each with its sub-blocks of data.
#pragma once

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

struct GifFacts {
  // Whole: the trailer. FileEnds: the file ends within a block or before the trailer.
  // Nonsense: a byte that starts no block.
  StructureEnd end = StructureEnd::FileEnds;
};

GifFacts walk_gif(FileWindow& file);

}  // namespace chromvale::pictures::detail
