// SPDX-License-Identifier: MIT
// The kernels a pass can run on: the plain table-driven ones, and the vector ones for
// every instruction set that was built and that this CPU can run. The dispatched passes
// only ever reach the best of these, so the tests route the passes to each in turn.
#pragma once

#include <hwy/targets.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "chromvale/views.h"

struct KernelChoice {
  std::string name;
  std::int64_t target;  // a Highway target bit, or 0 for the plain kernels
};

// So that a test's listing shows the kernel, not the object's bytes.
inline void PrintTo(const KernelChoice& choice, std::ostream* os) {
  *os << choice.name;
}

inline std::vector<KernelChoice> kernel_choices() {
  std::vector<KernelChoice> choices{{"Plain", 0}};
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    choices.push_back({hwy::TargetName(target), target});
  }
  return choices;
}

inline std::string kernel_name(const testing::TestParamInfo<KernelChoice>& info) {
  return info.param.name;
}

// Holds the passes to one kernel while it lives.
class UseKernel {
 public:
  explicit UseKernel(const KernelChoice& choice) : choice_(choice) {
    if (choice_.target != 0) hwy::SetSupportedTargetsForTest(choice_.target);
  }
  ~UseKernel() { hwy::SetSupportedTargetsForTest(0); }
  UseKernel(const UseKernel&) = delete;
  UseKernel& operator=(const UseKernel&) = delete;

  [[nodiscard]] chromvale::views::PassOptions options(int threads = 1) const {
    return {.threads = threads, .force_scalar = choice_.target == 0};
  }

 private:
  KernelChoice choice_;
};
