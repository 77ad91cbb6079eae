// SPDX-License-Identifier: MIT
// A WebP's RIFF container: its size, and each chunk's within it.
#pragma once

#include "containers/file_window.h"

namespace chromvale::pictures::detail {

struct WebpFacts {
  // Whole: the container and every chunk in it lie in the file. FileEnds: one does not.
  // Nonsense: a container too small for its own form type.
  StructureEnd end = StructureEnd::FileEnds;
};

WebpFacts walk_webp(FileWindow& file);

}  // namespace chromvale::pictures::detail
