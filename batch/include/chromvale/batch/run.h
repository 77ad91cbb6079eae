// SPDX-License-Identifier: MIT
// Measuring many pictures: the one runner behind every face. It decides how many pictures
// are measured at once and how many threads each one decodes on, measures them in worker
// processes that each keep a Measurer of their own, and hands the results over on the
// calling thread in the inputs' order.
//
// In worker processes a picture is read where a decoder's crash, abort or endless loop
// ends only that picture: the runner never opens a picture's file itself, watches each
// worker, gives the picture of a worker that died a row of kind "crashed" and one that
// took longer than the picture timeout a row of kind "timeout", starts another worker and
// goes on; a worker ended from outside (a signal sent to the whole process tree) has its
// picture measured once more first. Before any pixel is decoded, each picture's memory
// need (from its header) is weighed against the memory limit: a picture starts only when
// its need fits beside those running, and one that alone needs more than the limit is a
// "too_large" row.
//
// Finished results wait for their turn in a small queue: a worker runs at most a few
// pictures ahead of the last result handed over, so the pictures held at once stay about
// as many as there are workers, even when one picture is much slower than the rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"

namespace chromvale::batch {

struct Request {
  MeasureOptions measure;
  int jobs = 0;            // pictures measured at once; 0: one per core
  int decode_threads = 0;  // threads each picture decodes on; 0: the cores the workers leave
  // The program and arguments that start a worker process (worker.h): a face's own program
  // with kWorkerSwitch, say.
  std::vector<std::string> worker{};
  // Above 0: a picture not finished in this many seconds is ended, with its worker.
  double picture_timeout = 0;
  // Above 0: the bytes the pictures in flight may need together.
  std::int64_t max_memory = 0;
};

// Half the machine's memory: the default memory limit.
std::int64_t default_max_memory();

// A memory size as users write it: a positive number, whole or not, with K, M, G or T
// (powers of 1024; a B or iB after them, and any case, allowed): "2500M" or "1.5g".
// Whole bytes, rounded down; throws chromvale::Error (Usage) for anything else, or less than
// a byte.
std::int64_t parse_memory_size(std::string_view text);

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
// started are then left unmeasured). An exception from a handler ends the workers and is
// passed on. Throws std::invalid_argument for a request without a worker command, and
// chromvale::Error when no worker can be started.
bool run(std::span<const Input> inputs, const Request& request, const ResultHandler& on_result,
         const TickHandler& on_tick = {});

}  // namespace chromvale::batch
