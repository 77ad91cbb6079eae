// SPDX-License-Identifier: MIT
// Measuring many pictures: the one runner behind every face. It decides how many pictures
// are measured at once and how many threads each one decodes on, measures them on worker
// threads that each keep a Measurer of their own, and hands the results over on the
// calling thread in the inputs' order.
//
// Finished results wait for their turn in a small queue: a worker runs at most a few
// pictures ahead of the last result handed over, so the pictures held at once stay about
// as many as there are workers, even when one picture is much slower than the rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"

namespace chromvale::batch {

struct Request {
  MeasureOptions measure;
  int jobs = 0;            // pictures measured at once; 0: one per core
  int decode_threads = 0;  // threads each picture decodes on; 0: the cores the workers leave
};

// How the cores are shared between pictures and the decoders' own threads.
struct CoreSplit {
  int workers = 1;         // pictures measured at once
  int decode_threads = 1;  // threads each of them decodes on
};

// Pictures in parallel first, since most decoders use one thread per picture anyway; the
// cores the workers leave (one large picture, say) go to the decoders' threads.
CoreSplit split_cores(const Request& request, std::size_t pictures, int cores);

// Called with each result in the inputs' order; index is the input's position. The
// result may be moved from.
using ResultHandler = std::function<void(PictureResult& result, std::size_t index)>;
// Called about every tick_interval while the run lasts, between results or while waiting
// for one; returns false to stop the run.
using TickHandler = std::function<bool()>;

inline constexpr auto kTickInterval = std::chrono::milliseconds(100);

// Measures every input and hands each result to on_result, on this thread. Returns true
// when every result was handed over, false when on_tick stopped the run (pictures not yet
// started are then left unmeasured). An exception from a handler stops the workers and
// is passed on once they have finished the pictures in hand.
bool run(std::span<const Input> inputs, const Request& request, const ResultHandler& on_result,
         const TickHandler& on_tick = {});

}  // namespace chromvale::batch
