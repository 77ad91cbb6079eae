// SPDX-License-Identifier: MIT
// The runner: results in the inputs' order whatever the workers and however long each
// picture takes, failures in their places, a run that can be stopped, a handler's
// exception passed on, and the split of cores between pictures and decoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chromvale/batch/measure.h"
#include "chromvale/batch/run.h"
#include "chromvale/batch/worker.h"
#include "chromvale/bmp.h"
#include "chromvale/message.h"
#include "chromvale/pictures.h"
#include "temp_folder.h"

namespace {

using chromvale::batch::CoreSplit;
using chromvale::batch::Input;
using chromvale::batch::PictureResult;
using chromvale::batch::Request;

// A request of this many jobs, whose workers are this test program started again with the
// worker switch. Set field by field: a designated initializer of the whole request sets
// GCC 12 guessing that its optional parts may be read unset.
Request with_workers(int jobs) {
  Request request;
  request.jobs = jobs;
  request.worker = {"/proc/self/exe", std::string(chromvale::batch::kWorkerSwitch)};
  return request;
}

// Pictures of different sizes, so that workers finish out of order, with a broken file,
// a missing one and a folder that could not be listed mixed in; expected[i] is the width
// of input i, or 0 where it must fail.
struct Batch {
  TempFolder folder{"chromvale-batch"};
  std::vector<Input> inputs;
  std::vector<int> expected;

  explicit Batch(int pictures) {
    for (int i = 0; i < pictures; ++i) {
      const std::filesystem::path path = folder.path() / ("p" + std::to_string(i) + ".bmp");
      if (i % 7 == 3) {
        std::ofstream(path) << "not a picture";
        add(path, 0);
      } else if (i % 11 == 5) {
        add(folder.path() / "missing.bmp", 0);
      } else if (i % 13 == 8) {
        inputs.push_back({folder.path(), "permission denied"});
        expected.push_back(0);
      } else {
        // Every fifth picture is far larger, so that it finishes long after its neighbours.
        const int width = i % 5 == 0 ? 900 + i : 1 + i;
        chromvale::Image24 picture(width, i % 5 == 0 ? 700 : 3);
        picture.rows().base[0] = static_cast<std::uint8_t>(i);
        chromvale::bmp::write(path, std::as_const(picture).rows());
        add(path, width);
      }
    }
  }
  void add(const std::filesystem::path& path, int width) {
    inputs.push_back({path, {}});
    expected.push_back(width);
  }
};

TEST(Run, HandsResultsOverInTheInputsOrderWithFailuresInPlace) {
  const Batch batch(60);
  for (const int jobs : {1, 3, 8}) {
    std::vector<std::size_t> order;
    const bool finished = chromvale::batch::run(
        batch.inputs, with_workers(jobs), [&](PictureResult& r, std::size_t index) {
          ASSERT_LT(index, batch.inputs.size());
          EXPECT_EQ(r.file, chromvale::utf8(batch.inputs[index].path)) << index;
          EXPECT_EQ(r.failed(), batch.expected[index] == 0) << index << " " << r.error.english;
          EXPECT_EQ(r.width, batch.expected[index]) << index;
          order.push_back(index);
        });
    EXPECT_TRUE(finished);
    ASSERT_EQ(order.size(), batch.inputs.size()) << jobs << " jobs";
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << jobs << " jobs";
  }
}

TEST(Run, TickCanStopTheRun) {
  const Batch batch(40);
  std::size_t delivered = 0;
  int ticks = 0;
  const bool finished = chromvale::batch::run(
      batch.inputs, with_workers(2),
      [&](PictureResult&, std::size_t index) {
        EXPECT_EQ(index, delivered);
        ++delivered;
        // Slow enough that the tick comes due within the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      },
      [&] { return ++ticks < 2; });
  EXPECT_FALSE(finished);
  EXPECT_EQ(ticks, 2);
  EXPECT_LT(delivered, batch.inputs.size());
}

TEST(Run, AnExceptionFromTheHandlerStopsTheWorkersAndIsPassedOn) {
  const Batch batch(30);
  std::size_t delivered = 0;
  EXPECT_THROW(chromvale::batch::run(batch.inputs, with_workers(4),
                                     [&](PictureResult&, std::size_t) {
                                       if (++delivered == 5) throw std::runtime_error("stop");
                                     }),
               std::runtime_error);
  EXPECT_EQ(delivered, 5u);
}

TEST(Run, NoInputsIsNoCall) {
  bool called = false;
  EXPECT_TRUE(
      chromvale::batch::run({}, Request{}, [&](PictureResult&, std::size_t) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(Run, AWorkerCommandIsNeeded) {
  const Batch batch(1);
  EXPECT_THROW(chromvale::batch::run(batch.inputs, Request{}, [](PictureResult&, std::size_t) {}),
               std::invalid_argument);
}

TEST(Run, SplitsTheCoresBetweenPicturesAndDecoders) {
  struct Row {
    int jobs;
    int decode_threads;
    std::size_t pictures;
    int cores;
    CoreSplit split;
  };
  const Row rows[] = {
      {0, 0, 100, 8, {8, 1}},    // many pictures: one per core, each on one thread
      {0, 0, 1, 8, {1, 8}},      // one picture: every core decodes it
      {0, 0, 3, 8, {3, 2}},      // the cores the pictures leave, shared out
      {2, 0, 100, 8, {2, 4}},    // jobs limits the pictures at once
      {16, 0, 100, 8, {16, 1}},  // more jobs than cores, as asked
      {0, 1, 2, 8, {2, 1}},      // a set decode thread count wins
      {0, 0, 0, 4, {1, 4}},      // no pictures still gives one worker
      {0, 0, 5, 0, {1, 1}},      // an unknown core count is one core
  };
  for (const Row& r : rows) {
    const CoreSplit got = chromvale::batch::split_cores(
        Request{.measure = {}, .jobs = r.jobs, .decode_threads = r.decode_threads}, r.pictures,
        r.cores);
    EXPECT_EQ(got.workers, r.split.workers) << r.jobs << " " << r.pictures << " " << r.cores;
    EXPECT_EQ(got.decode_threads, r.split.decode_threads)
        << r.jobs << " " << r.pictures << " " << r.cores;
  }
}

}  // namespace

namespace {

// The one reading of memory sizes, which --max-memory and Python's max_memory share.
TEST(MemorySize, ReadsUnitsAndRefusesWhatIsNotAPositiveSize) {
  using chromvale::batch::parse_memory_size;
  const std::vector<std::pair<std::string, std::int64_t>> sizes = {{"1024", 1024},
                                                                   {"2500M", 2500LL << 20},
                                                                   {"2g", 2LL << 30},
                                                                   {"1.5G", 3LL << 29},
                                                                   {"512kb", 512LL << 10},
                                                                   {"2 GiB", 2LL << 30},
                                                                   {"1T", 1LL << 40},
                                                                   {"1.9", 1},
                                                                   {".5K", 512}};
  for (const auto& [text, bytes] : sizes) EXPECT_EQ(parse_memory_size(text), bytes) << text;
  for (const std::string text : {"", "0", "0.5", "-5M", "+5M", "soon", "12Q", "1e9", "inf", "nan",
                                 "1..2", ".", "K", "0x10", "99999999T"}) {
    EXPECT_THROW((void)parse_memory_size(text), chromvale::Error) << text;
  }
}

}  // namespace

namespace {

// What measuring a picture needs, told before any pixel is decoded, holds a band's pixels
// once more when transparent pixels are packed out: a band as the readers make it.
TEST(MemoryNeed, PackingOutTransparentPixelsTakesABandAsTheReadersMakeIt) {
  TempFolder folder("chromvale-need");
  const std::filesystem::path path = folder.path() / "wide.bmp";
  const chromvale::Image24 picture(3000, 2);
  chromvale::bmp::write(path, picture.rows());
  const auto need = [&](bool skip_transparent) {
    chromvale::batch::Measurer measurer({.skip_transparent = skip_transparent});
    std::int64_t told = 0;
    measurer.set_admission([&](std::int64_t bytes) { told = bytes; });
    EXPECT_FALSE(measurer.measure({path, {}}).failed());
    return told;
  };
  EXPECT_EQ(need(true) - need(false), chromvale::pictures::band_bytes(3000, false));
  EXPECT_EQ(chromvale::pictures::band_bytes(3000, false), 3000 * 1024 * 3);
}

}  // namespace
