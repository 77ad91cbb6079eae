// SPDX-License-Identifier: MIT
// The batch suites' program is also its own workers' program: the runner's tests start
// it again with the worker switch, as the batch companion starts itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chromvale/batch/worker.h"

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == chromvale::batch::kWorkerSwitch) {
    std::_Exit(chromvale::batch::worker_main());
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
