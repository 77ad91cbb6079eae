// SPDX-License-Identifier: MIT
// What crosses between the runner and its worker processes, in the wire's binary form:
// the measuring options with the regions they name, one input, and one picture's result
// with everything a sink reads from it (counts, histograms, region tallies, previews).
#pragma once

#include <memory>
#include <optional>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"
#include "chromvale/regions.h"
#include "chromvale/wire.h"

namespace chromvale::batch::worker {

void put(wire::Writer& out, const MeasureOptions& options);
// The options as written, their regions (if any) in a set of their own that must outlive
// them.
MeasureOptions get_options(wire::Reader& in, std::optional<regions::RegionSet>& regions);

void put(wire::Writer& out, const Input& input);
Input get_input(wire::Reader& in);

void put(wire::Writer& out, const PictureResult& result);
PictureResult get_result(wire::Reader& in);

}  // namespace chromvale::batch::worker
