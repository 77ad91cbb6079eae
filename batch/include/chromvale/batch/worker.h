// SPDX-License-Identifier: MIT
// A worker process of a batch: the program a face starts (with kWorkerSwitch as its one
// argument, the socket to its runner as its standard input) runs worker_main, which
// measures the pictures the runner sends, one at a time, until the runner closes the
// socket. A decoder that crashes or hangs there ends only this process; the runner gives
// its picture a row and starts another worker.
#pragma once

#include <string_view>

namespace chromvale::batch {

inline constexpr std::string_view kWorkerSwitch = "--batch-worker";

// Runs the worker on the socket at fd (its standard input); returns the exit status.
int worker_main(int fd = 0);

}  // namespace chromvale::batch
