// SPDX-License-Identifier: MIT
// The runner over worker processes (run.h says what it guarantees), with the workers
// the host gives.
#pragma once

#include <span>

#include "chromvale/batch/run.h"
#include "host.h"

namespace chromvale::batch::worker {

// Pictures a worker may be started on beyond the next result to hand over, per worker:
// the results held waiting for their turn stay about as many as there are workers.
inline constexpr std::size_t kAheadPerWorker = 4;

bool run_in_workers(Host& host, std::span<const Input> inputs, const Request& request, int workers,
                    int decode_threads, const ResultHandler& on_result, const TickHandler& on_tick);

}  // namespace chromvale::batch::worker
