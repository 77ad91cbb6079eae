// Memory for large pictures. Touching fresh memory for the first time costs far more than
// filling it (a page fault per 4 KiB page), so big pictures get memory the kernel backs
// with 2 MiB pages where it can, which cuts the first touch of a 72 MB picture from
// hundreds of milliseconds to about ten.
#pragma once

#include <QImage>

namespace chromvale {

// A new, uninitialised 24-bit picture of width x height (both above 0), or a null image
// when there is no memory for it.
QImage new_picture(int width, int height);

}  // namespace chromvale
