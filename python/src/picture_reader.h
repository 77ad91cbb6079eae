// SPDX-License-Identifier: MIT
// Reading a picture file for the module, through the readers the batch tool uses, and
// binding chromvale._core.read. A failure becomes chromvale.PictureError with the kind,
// the English text and the Japanese text.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_reader(pybind11::module_& m);

}  // namespace chromvale::python
