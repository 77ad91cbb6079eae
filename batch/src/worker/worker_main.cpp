// SPDX-License-Identifier: MIT
// The host and its workers. The host is started once by the runner, so that loading the
// program's libraries is paid once: it forks each worker on request, hands the runner the
// worker's socket, and reaps the workers, saying how each ended. It never reads a picture
// and starts no thread, so that what it forks is a clean copy.
//
// A worker's loop: the setup, then jobs. Before a picture's pixels are decoded, its need is
// weighed: more than the whole limit is a too_large row at once; more than the worker may
// take on its own is asked of the runner, which answers go or not now.
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// "2.0 GB", "286 MB", "2.9 MB", "12 KB", "900 bytes": a size as the messages show it,
// to two figures or more.
std::string size_text(std::int64_t bytes) {
  constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 || unit == 2 ? "%.1f %s" : "%.0f %s", value,
                kUnits[unit]);
  return text;
}

// 3000000 as "3,000,000 bytes".
std::string exact_size_text(std::int64_t bytes) {
  const std::string digits = std::to_string(bytes);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + " bytes";
}

// A picture's need and the limit it passes, in words that tell them apart.
Message too_much(std::int64_t need, std::int64_t limit) {
  std::string a = size_text(need);
  std::string b = size_text(limit);
  if (a == b) {
    a = exact_size_text(need);
    b = exact_size_text(limit);
  }
  return message(texts::kNeedsTooMuch, {a, b});
}

constexpr int kKeptBytes = 32 << 20;

// Dies with the process that started this one, even one killed outright; false when that
// one is gone already.
bool die_with_parent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::getppid() == parent;
}

// One worker: measures the jobs on its socket until the runner closes it.
int run_worker(int fd) {
  // A worker decodes picture after picture into buffers of the same sizes. The C library's
  // defaults would map each large buffer afresh and hand it back after every picture (and
  // a Dask worker's MALLOC_TRIM_THRESHOLD_ of 64 KB would hand back still more), so that
  // every picture pays its page faults again: over 64 JPEGs of 6000 x 4000, twice the
  // faults and 15 % more time than threads of one process. Buffers up to 32 MB come from
  // the heap, and up to 32 MB freed is kept for the next picture.
  ::mallopt(M_MMAP_THRESHOLD, kKeptBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptBytes);
  const std::optional<worker::Envelope> first = worker::receive_frame(fd);
  if (first && first->type == Frame::Task) {
    return worker::send_frame(fd, Frame::Result, worker::run_task(first->body)) ? 0 : 1;
  }
  if (!first || first->type != Frame::Setup) return 1;
  wire::Kept kept;  // the regions the options point to
  worker::Setup setup;
  {
    wire::Reader in(first->body, &kept);
    wire::field(in, setup);
  }
  pictures::set_decode_threads(setup.decode_threads);
  Measurer measurer(setup.options);

  std::uint64_t index = 0;
  measurer.set_admission([&](std::int64_t need) {
    if (setup.max_memory > 0 && need > setup.max_memory) {
      throw Error(ErrorKind::TooLarge, too_much(need, setup.max_memory));
    }
    if (need <= setup.own_share) return;
    if (!worker::send_frame(fd, Frame::Need, wire::bytes_of(worker::Need{index, need}))) {
      throw Deferred{};
    }
    const std::optional<worker::Envelope> answer = worker::receive_frame(fd);
    if (!answer || answer->type != Frame::Go) throw Deferred{};
  });

  while (const std::optional<worker::Envelope> job = worker::receive_frame(fd)) {
    if (job->type != Frame::Job) return 1;
    worker::Job given;
    wire::Reader in(job->body);
    wire::field(in, given);
    index = given.index;
    worker::Answer answer{.index = index, .result = std::nullopt};
    try {
      answer.result = measurer.measure(given.input);
    } catch (const Deferred&) {
      answer.result.reset();
    }
    if (!worker::send_frame(fd, Frame::Result, wire::bytes_of(answer))) return 0;
  }
  return 0;
}

// Says how each worker that has ended did, on the control socket.
void report_ended(int control) {
  int status = 0;
  for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
    wire::Writer ended;
    ended.put(static_cast<std::int64_t>(pid));
    ended.put(status);
    (void)worker::send_frame(control, Frame::Ended, ended.bytes());
  }
}

// Forks a worker on its own socket; the runner gets the other end. One that cannot be
// forked is answered all the same, with the system's reason as a negative pid, so that the
// runner never waits for a worker that will not come.
void fork_worker(int control) {
  int pair[2] = {-1, -1};
  pid_t pid = -1;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    pid = -errno;
  } else {
    pid = ::fork();
    if (pid == 0) {
      ::close(control);
      ::close(pair[0]);
      ::_exit(die_with_parent() ? run_worker(pair[1]) : 1);
    }
    if (pid < 0) pid = -errno;
    ::close(pair[1]);
  }
  wire::Writer forked;
  forked.put(static_cast<std::int64_t>(pid));
  (void)worker::send_frame(control, Frame::Forked, forked.bytes(), pid > 0 ? pair[0] : -1);
  if (pair[0] >= 0) ::close(pair[0]);
}

}  // namespace

int worker_main(int control) {
  // The terminal's Ctrl-C is the runner's to handle: it ends the workers itself.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  if (!die_with_parent()) return 1;
  // Whatever else the starting process had open (a table being written, a notebook's
  // sockets) is not the workers' to hold.
  if (control > 3) ::close_range(3, static_cast<unsigned>(control) - 1, 0);
  ::close_range(static_cast<unsigned>(std::max(control, 2)) + 1, ~0U, 0);
  // libvips starts here, once (its types and loader modules, a good part of a worker's
  // start), so that every worker is forked with it started. Starting it makes no thread.
  pictures::set_decode_threads(1);
  for (;;) {
    pollfd wait{control, POLLIN, 0};
    // Woken often enough to say soon how a worker ended, since the runner waits to hear.
    const int ready = ::poll(&wait, 1, 20);
    report_ended(control);
    if (ready <= 0) continue;
    const std::optional<worker::Envelope> request = worker::receive_frame(control);
    if (!request) {
      // The runner is done and has ended its workers: they are waited for, so that what
      // they used is counted as this process's, and so as the runner's.
      while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      return 0;
    }
    if (request->type == Frame::Fork) fork_worker(control);
  }
}

}  // namespace chromvale::batch
