// SPDX-License-Identifier: MIT
// The runner over worker processes (run.h says what it guarantees).
#pragma once

#include <span>

#include "chromvale/batch/run.h"

namespace chromvale::batch::worker {

bool run_in_workers(std::span<const Input> inputs, const Request& request, int workers,
                    int decode_threads, const ResultHandler& on_result, const TickHandler& on_tick);

}  // namespace chromvale::batch::worker
