// SPDX-License-Identifier: MIT
// The host process that forks a run's workers. It is started once per worker command and
// kept for the life of this process, so that the program's start (loading and relocating
// its libraries, starting libvips: a tenth of a second or more) is paid once, however many
// runs there are: a notebook's calls, a Dask worker's tasks. Runs on several threads may
// share it; it serves them one request at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace chromvale::batch::worker {

class Host;

// The host for this command, started when first asked for.
Host& host_for(const std::vector<std::string>& command);

class Host {
 public:
  explicit Host(std::vector<std::string> command);
  // A host already running (forked by this process), at this pid and control socket.
  Host(std::vector<std::string> command, pid_t pid, int control);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // A new worker: its pid and this side's end of its socket. Starts the host, or a new one
  // in place of one that has gone; throws chromvale::Error when none can be had.
  std::pair<pid_t, int> fork_worker();
  // How a worker that has ended did, as the host says once it has reaped it ("SIGSEGV",
  // "exit status 3"); waits a little for its word, which follows a worker's end closely.
  std::string ended(pid_t pid);
  // Nobody will ask how this worker ended.
  void forget(pid_t pid);

 private:
  struct State;
  State* state_;
};

// "SIGSEGV" for 11.
std::string signal_name(int signal);

}  // namespace chromvale::batch::worker
