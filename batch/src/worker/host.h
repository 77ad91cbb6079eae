// SPDX-License-Identifier: MIT
// Where a run's workers come from, and how each ended. A Host forks workers on request and
// says, once one has ended, how it did. The one a run uses is the process host: a process
// started once per worker command and kept for the life of this process, so that the
// program's start (loading and relocating its libraries, starting libvips: a tenth of a
// second or more) is paid once, however many runs there are: a notebook's calls, a Dask
// worker's tasks. Runs on several threads may share it; it serves them one request at a
// time. The runner's tests give it hosts of their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "chromvale/message.h"

namespace chromvale::batch::worker {

// How a worker process ended, as a value: its exit status, the signal that ended it, or
// that its host ended first (so that nobody saw how it ended), with the host's own end.
struct WorkerEnd {
  enum class How { Exited, Signalled, HostEnded, Unknown };
  How how = How::Unknown;
  int code = 0;  // the exit status or the signal; for HostEnded, the host's wait status

  // From a wait status, as waitpid gives it.
  static WorkerEnd of_status(int status);
  // Whether a signal sent from outside ended it (a stop or hang-up, or a kill), rather
  // than a fault of the decoder's (a segmentation fault, an abort, ...).
  [[nodiscard]] bool from_outside() const;

  bool operator==(const WorkerEnd&) const = default;
};

// What the row of the picture of a worker that ended before it answered says: the one
// wording of every way a worker ends.
Message ended_message(const WorkerEnd& end);

// "SIGSEGV" for 11.
std::string signal_name(int signal);

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // A new worker: its pid and this side's end of its socket. Throws chromvale::Error when
  // none can be had.
  virtual std::pair<pid_t, int> fork_worker() = 0;
  // How a worker that has ended did; waits a little for the host's word, which follows a
  // worker's end closely.
  virtual WorkerEnd ended(pid_t pid) = 0;
  // Ends a worker at once; nobody will ask how it ended.
  virtual void end(pid_t pid) = 0;
  // Nobody will ask how this worker ended (it answered, and its socket is closed).
  virtual void forget(pid_t pid) = 0;
};

// The process host for this command, started when first asked for.
Host& host_for(const std::vector<std::string>& command);

}  // namespace chromvale::batch::worker
