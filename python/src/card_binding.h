// SPDX-License-Identifier: MIT
// The colour card for the module: a picture's card as the batch companion's card --json
// gives it, found with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_card(pybind11::module_& m);

}  // namespace chromvale::python
