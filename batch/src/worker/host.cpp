// SPDX-License-Identifier: MIT
#include "host.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "chromvale/batch/worker.h"
#include "chromvale/error.h"
#include "chromvale/wire.h"
#include "protocol.h"
#include "texts.h"

extern char** environ;

namespace chromvale::batch::worker {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  throw Error(ErrorKind::Io, message(texts::kNoWorker, {why}));
}

}  // namespace

std::string signal_name(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

WorkerEnd WorkerEnd::of_status(int status) {
  if (WIFSIGNALED(status)) return {How::Signalled, WTERMSIG(status)};
  if (WIFEXITED(status)) return {How::Exited, WEXITSTATUS(status)};
  return {};
}

bool WorkerEnd::from_outside() const {
  if (how == How::HostEnded) return true;
  if (how != How::Signalled) return false;
  switch (code) {
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
    case SIGKILL:
      return true;
    default:
      return false;
  }
}

Message ended_message(const WorkerEnd& end) {
  switch (end.how) {
    case WorkerEnd::How::Exited:
      return message(texts::kWorkerEnded, {std::to_string(end.code)});
    case WorkerEnd::How::Signalled:
      if (end.code == SIGKILL) return message(texts::kKilled);
      if (end.from_outside()) return message(texts::kEndedFromOutside, {signal_name(end.code)});
      return message(texts::kCrashed, {signal_name(end.code)});
    case WorkerEnd::How::HostEnded: {
      const WorkerEnd host = WorkerEnd::of_status(end.code);
      const std::string how = host.how == WorkerEnd::How::Signalled
                                  ? signal_name(host.code)
                                  : "exit status " + std::to_string(host.code);
      return message(texts::kHostEnded, {how});
    }
    case WorkerEnd::How::Unknown:
      break;
  }
  return message(texts::kEndedUnknown);
}

namespace {

// The host process: started with the worker command in a process group of its own, it
// forks the workers, hands each one's socket over and reaps them.
class ProcessHost final : public Host {
 public:
  explicit ProcessHost(std::vector<std::string> command);
  // A host already running (forked by this process), at this pid and control socket.
  ProcessHost(std::vector<std::string> command, pid_t pid, int control);
  ~ProcessHost() override;

  std::pair<pid_t, int> fork_worker() override;
  WorkerEnd ended(pid_t pid) override;
  void end(pid_t pid) override;
  void forget(pid_t pid) override;

 private:
  struct State;
  State* state_;
};

}  // namespace

struct ProcessHost::State {
  std::vector<std::string> command;
  std::mutex mutex;  // one request at a time, from whichever run asks
  pid_t pid = -1;
  int control = -1;
  int host_status = 0;
  Inbox inbox;
  std::vector<pid_t> forked;
  std::map<pid_t, int> statuses;
  std::set<pid_t> forgotten;  // workers whose end nobody will ask about

  void start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      fail(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    // Nothing a library prints may reach the runner's standard output through a worker.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t started = -1;
    const int spawned = posix_spawn(&started, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (spawned != 0) {
      ::close(pair[0]);
      fail(command.front() + ": " + std::strerror(spawned));
    }
    pid = started;
    control = pair[0];
    inbox = Inbox{};
  }

  // Closes the host's socket, which ends it once it has waited for its workers (the runs
  // have ended them); one that does not end soon is killed, and its workers with it.
  void stop() {
    if (control >= 0) ::close(control);
    control = -1;
    if (pid < 0) return;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (::waitpid(pid, &host_status, WNOHANG) == 0) {
      if (Clock::now() >= until) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &host_status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(1000);
    }
    pid = -1;
  }

  [[nodiscard]] std::string ended_how() const {
    if (WIFSIGNALED(host_status)) return "ended by " + signal_name(WTERMSIG(host_status));
    return "ended with exit status " + std::to_string(WEXITSTATUS(host_status));
  }

  // Reads what the host says, waiting up to timeout milliseconds (-1: until it says
  // something).
  void read_control(int timeout) {
    pollfd wait{control, POLLIN, 0};
    if (::poll(&wait, 1, timeout) <= 0) return;
    const bool open = inbox.fill(control);
    while (std::optional<Envelope> message = inbox.next()) {
      wire::Reader in(message->body);
      const auto about = static_cast<pid_t>(in.get<std::int64_t>());
      if (message->type == Frame::Forked) forked.push_back(about);
      if (message->type == Frame::Ended && forgotten.erase(about) == 0) {
        statuses[about] = in.get<int>();
      }
    }
    if (!open) stop();
  }
};

ProcessHost::ProcessHost(std::vector<std::string> command) : state_(new State{}) {
  state_->command = std::move(command);
}

ProcessHost::ProcessHost(std::vector<std::string> command, pid_t pid, int control)
    : ProcessHost(std::move(command)) {
  state_->pid = pid;
  state_->control = control;
}

ProcessHost::~ProcessHost() {
  state_->stop();
  delete state_;
}

std::pair<pid_t, int> ProcessHost::fork_worker() {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (s.pid < 0) s.start();
  if (!send_frame(s.control, Frame::Fork, {})) {
    // The host is gone (killed from outside, say): one new one.
    s.stop();
    s.start();
    if (!send_frame(s.control, Frame::Fork, {})) fail(s.command.front() + ": " + s.ended_how());
  }
  for (;;) {
    s.read_control(-1);
    if (!s.forked.empty()) {
      const pid_t pid = s.forked.front();
      s.forked.erase(s.forked.begin());
      if (pid <= 0) fail(std::string("the host could not fork a worker: ") + std::strerror(-pid));
      const int socket = s.inbox.take_descriptor();
      if (socket < 0) {
        // The descriptor was lost on its way here: this process may hold no more of them.
        ::kill(pid, SIGKILL);
        s.forgotten.insert(pid);
        fail("the socket of a new worker could not be taken (too many open files?)");
      }
      return {pid, socket};
    }
    if (s.pid < 0) fail(s.command.front() + ": " + s.ended_how());
  }
}

WorkerEnd ProcessHost::ended(pid_t pid) {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (!s.statuses.contains(pid) && s.pid >= 0 && Clock::now() < until) s.read_control(50);
  const auto found = s.statuses.find(pid);
  if (found == s.statuses.end()) {
    // The host ended with its workers before it could say how this one did.
    if (s.pid < 0) return {WorkerEnd::How::HostEnded, s.host_status};
    return {};
  }
  const int status = found->second;
  s.statuses.erase(found);
  return WorkerEnd::of_status(status);
}

void ProcessHost::end(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
  forget(pid);
}

void ProcessHost::forget(pid_t pid) {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (s.statuses.erase(pid) == 0) s.forgotten.insert(pid);
}

namespace {

std::mutex hosts_mutex;
std::map<std::vector<std::string>, std::unique_ptr<Host>>& hosts() {
  static std::map<std::vector<std::string>, std::unique_ptr<Host>> known;
  return known;
}

}  // namespace

Host& host_for(const std::vector<std::string>& command) {
  const std::lock_guard lock(hosts_mutex);
  std::unique_ptr<Host>& host = hosts()[command];
  if (!host) host = std::make_unique<ProcessHost>(command);
  return *host;
}

}  // namespace chromvale::batch::worker

namespace chromvale::batch {

void fork_host_now(const std::vector<std::string>& command) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  if (pid == 0) {
    // The host: in a process group of its own, as a started one is, and printing nothing
    // where this program's output goes.
    ::close(pair[0]);
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 1);
    ::_exit(worker_main(pair[1]));
  }
  ::close(pair[1]);
  const std::lock_guard lock(worker::hosts_mutex);
  worker::hosts()[command] = std::make_unique<worker::ProcessHost>(command, pid, pair[0]);
}

}  // namespace chromvale::batch
