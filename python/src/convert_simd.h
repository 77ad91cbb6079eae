// SPDX-License-Identifier: MIT
// Byte-packed pixels of three or four channels into 24-bit blue, green, red pixels, with
// whole vectors per step on the best instruction set the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chromvale::python {

// src holds pixels of three (RGB) or four (RGBA, BGRA) bytes; dst gets 3 * pixels bytes.
// bgr: the source's first channel is blue. The fourth byte is skipped.
void packed_to_bgr(const std::uint8_t* src, int channels, bool bgr, std::uint8_t* dst,
                   std::size_t pixels);

}  // namespace chromvale::python
