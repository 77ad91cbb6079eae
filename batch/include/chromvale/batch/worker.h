// SPDX-License-Identifier: MIT
// A worker process of a batch: the program a face starts (with kWorkerSwitch as its one
// argument, the socket to its runner as its standard input) runs worker_main, which
// measures the pictures the runner sends, one at a time, until the runner closes the
// socket. A decoder that crashes or hangs there ends only this process; the runner gives
// its picture a row and starts another worker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chromvale::batch {

inline constexpr std::string_view kWorkerSwitch = "--batch-worker";

// Runs the worker on the socket at fd (its standard input); returns the exit status.
int worker_main(int fd = 0);

// Forks this process now into the host that runs started with this worker command take
// their workers from, instead of starting the program again for it when the first run
// begins: a program that is its own worker calls it early in main, while it has one
// thread and has read no picture, and saves its start. Does nothing when it cannot fork.
void fork_host_now(const std::vector<std::string>& command);

}  // namespace chromvale::batch
