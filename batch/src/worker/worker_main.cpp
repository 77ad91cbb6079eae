// SPDX-License-Identifier: MIT
// The worker's loop: the setup, then jobs. Before a picture's pixels are decoded, its need
// is weighed: more than the whole limit is a too_large row at once; more than the worker
// may take on its own is asked of the runner, which answers go or not now.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "chromvale/batch/measure.h"
#include "chromvale/batch/worker.h"
#include "chromvale/error.h"
#include "chromvale/pictures.h"
#include "protocol.h"
#include "texts.h"
#include "wire_forms.h"

namespace chromvale::batch {
namespace {

using worker::Frame;

// "1.5 GB", "300 MB": a size as the messages show it.
std::string size_text(std::int64_t bytes) {
  char text[32];
  if (bytes >= (std::int64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
  } else {
    std::snprintf(text, sizeof text, "%lld MB",
                  static_cast<long long>((bytes + (1 << 20) - 1) >> 20));
  }
  return text;
}

struct Setup {
  MeasureOptions options;
  std::optional<regions::RegionSet> regions;
  int decode_threads = 1;
  std::int64_t own_share = 0;   // a need up to this goes without asking
  std::int64_t max_memory = 0;  // a need above this is never decoded; 0: no limit
};

Setup read_setup(const worker::Envelope& message) {
  wire::Reader in(message.body);
  Setup s;
  s.options = worker::get_options(in, s.regions);
  in.get(s.decode_threads);
  in.get(s.own_share);
  in.get(s.max_memory);
  return s;
}

}  // namespace

int worker_main(int fd) {
  // The terminal's Ctrl-C is the runner's to handle: it ends the workers itself. And a
  // worker outlives no runner, even one killed outright.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const pid_t runner = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != runner) return 1;

  const std::optional<worker::Envelope> first = worker::receive_frame(fd);
  if (!first || first->type != Frame::Setup) return 1;
  const Setup setup = read_setup(*first);
  pictures::set_decode_threads(setup.decode_threads);
  Measurer measurer(setup.options);

  std::uint64_t index = 0;
  measurer.set_admission([&](std::int64_t need) {
    if (setup.max_memory > 0 && need > setup.max_memory) {
      throw Error(ErrorKind::TooLarge,
                  message(texts::kNeedsTooMuch, {size_text(need), size_text(setup.max_memory)}));
    }
    if (need <= setup.own_share) return;
    wire::Writer ask;
    ask.put(index);
    ask.put(need);
    if (!worker::send_frame(fd, Frame::Need, ask.bytes())) throw Deferred{};
    const std::optional<worker::Envelope> answer = worker::receive_frame(fd);
    if (!answer || answer->type != Frame::Go) throw Deferred{};
  });

  while (const std::optional<worker::Envelope> job = worker::receive_frame(fd)) {
    if (job->type != Frame::Job) return 1;
    wire::Reader in(job->body);
    in.get(index);
    const Input input = worker::get_input(in);
    wire::Writer out;
    out.put(index);
    try {
      const PictureResult result = measurer.measure(input);
      out.put(false);
      worker::put(out, result);
    } catch (const Deferred&) {
      out.put(true);
    }
    if (!worker::send_frame(fd, Frame::Result, out.bytes())) return 0;
  }
  return 0;
}

}  // namespace chromvale::batch
