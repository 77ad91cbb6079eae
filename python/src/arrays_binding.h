// SPDX-License-Identifier: MIT
// chromvale._core's functions on NumPy pictures and colours.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "image_bands.h"

namespace chromvale::python {

// The layout of an array already checked by the Python side to be (H, W, 3|4) uint8.
ArrayLayout layout_of(const pybind11::array& image, bool bgr);

void bind_arrays(pybind11::module_& m);

}  // namespace chromvale::python
