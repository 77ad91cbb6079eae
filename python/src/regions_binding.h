// SPDX-License-Identifier: MIT
// Regions in chromvale._core: loading them, counting them on arrays, and the overlay.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "chromvale/regions.h"

namespace chromvale::python {

// Regions as Python holds them: shared, so that a run on worker threads keeps them alive.
using SharedRegions = std::shared_ptr<regions::RegionSet>;

void bind_regions(pybind11::module_& m);

}  // namespace chromvale::python
