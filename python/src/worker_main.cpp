// SPDX-License-Identifier: MIT
// chromvale-worker: the process the Python module's batches measure their pictures in,
// installed beside the compiled module. The module's runner starts it; it is not a
// program to run by hand.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "chromvale/batch/worker.h"

int main(int argc, char** argv) {
  // It ends without the exit handlers of a program that did more than fork.
  if (argc == 2 && argv[1] == chromvale::batch::kWorkerSwitch) {
    std::_Exit(chromvale::batch::worker_main());
  }
  std::fputs(
      "chromvale-worker measures pictures for the chromvale Python module, which starts "
      "it; it is not run by hand\n",
      stderr);
  return 2;
}
