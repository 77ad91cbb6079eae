// SPDX-License-Identifier: MIT
// The runner's side of the worker processes: one thread, the caller's, that has workers
// started, hands each idle one the next picture, reads their answers as they come, weighs
// memory, watches the time, hears of the dead, and hands the results over in order.
//
// The workers are forked by one host process, started with the worker command, so that
// the program's start (loading and relocating its libraries, a tenth of a second or more)
// is paid once per run rather than once per worker. The host runs in a process group of
// its own, with its workers, so that the terminal's Ctrl-C reaches only the runner, which
// ends them itself. Each worker is connected by a stream socket that the host hands over.
// A worker that dies (a signal, or an exit before its answer) gives its picture a
// "crashed" row and is replaced; one that keeps its picture past the timeout is killed,
// and the picture gets a "timeout" row. A worker ended from outside (a stop signal sent
// to the whole process tree, say) says nothing of its picture, which is measured once
// more before it gets a row.
//
// This is the one scheduling core of every face: which picture starts next, how far ahead
// of the last result handed over, what memory each may take, and the results in order.
// It knows its workers only through a Host, so that its tests can give it workers of
// their own.
#include "pool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/error.h"
#include "chromvale/pixel_rows.h"
#include "host.h"
#include "protocol.h"
#include "texts.h"
#include "wire_forms.h"

extern char** environ;

namespace chromvale::batch::worker {
namespace {

using Clock = std::chrono::steady_clock;

// The most a worker may take on without asking: a picture of some 80 megapixels streamed,
// or a smaller one decoded whole. Bounded by a share of the limit when that is small.
constexpr std::int64_t kOwnShare = std::int64_t{256} << 20;

[[noreturn]] void fail(const std::string& why) {
  throw Error(ErrorKind::Io, message(texts::kNoWorker, {why}));
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

struct Worker {
  pid_t pid = -1;
  int socket = -1;
  Inbox inbox;
  std::optional<std::size_t> job;  // the input it measures
  Clock::time_point started{};
  std::int64_t granted = 0;  // memory it was allowed beyond its own share
  bool retired = false;      // none could be started in its place: the run goes on without
};

class Pool {
 public:
  Pool(Host& host, std::span<const Input> inputs, const Request& request, int workers,
       int decode_threads)
      : inputs_(inputs),
        request_(request),
        host_(host),
        ahead_(kAheadPerWorker * static_cast<std::size_t>(workers)),
        own_share_(request.max_memory > 0
                       ? std::min(kOwnShare, request.max_memory / (2 * std::max(1, workers)))
                       : std::numeric_limits<std::int64_t>::max()) {
    setup_ = wire::bytes_of(Setup{.options = request.measure,
                                  .decode_threads = decode_threads,
                                  .own_share = own_share_,
                                  .max_memory = request.max_memory});
    workers_.resize(static_cast<std::size_t>(workers));
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (Worker& w : workers_) end(w);
  }

  bool deliver(const ResultHandler& on_result, const TickHandler& on_tick) {
    auto last_tick = Clock::now();
    while (delivered_ < inputs_.size()) {
      assign();
      wait_and_read(on_tick ? last_tick + kTickInterval : Clock::time_point::max());
      check_time();
      while (true) {
        auto found = done_.find(delivered_);
        if (found == done_.end()) break;
        PictureResult result = std::move(found->second);
        done_.erase(found);
        on_result(result, delivered_++);
      }
      if (on_tick && Clock::now() - last_tick >= kTickInterval) {
        last_tick = Clock::now();
        if (!on_tick()) return false;
      }
    }
    return true;
  }

 private:
  // Has a worker forked in w's place and sends it the setup.
  void start(Worker& w) {
    const auto [pid, socket] = host_.fork_worker();
    w = Worker{};
    w.pid = pid;
    w.socket = socket;
    if (!send_frame(w.socket, Frame::Setup, setup_)) {
      // It died at once: say how, since every later worker would die the same way.
      fail(ended_message(reap(w)).english);
    }
  }

  // Closes the worker's socket and hears from the host how it ended.
  WorkerEnd reap(Worker& w) {
    if (w.socket >= 0) ::close(w.socket);
    w.socket = -1;
    if (w.pid < 0) return {};
    const WorkerEnd how = host_.ended(w.pid);
    w.pid = -1;
    return how;
  }

  // Ends the worker, without waiting to hear of it (the host reaps it).
  void end(Worker& w) {
    if (w.job) forget(w);
    if (w.socket >= 0) ::close(w.socket);
    w.socket = -1;
    if (w.pid > 0) host_.end(w.pid);
    w.pid = -1;
  }

  // The worker's picture is no longer in flight (its memory is free again).
  void forget(Worker& w) {
    in_flight_memory_ -= w.granted;
    w.granted = 0;
    w.job.reset();
  }

  void finish(Worker& w, PictureResult result) {
    done_.emplace(*w.job, std::move(result));
    forget(w);
  }

  // A row for a picture whose worker ended before it answered.
  PictureResult failed_row(std::size_t index, ErrorKind kind, const Message& why) const {
    PictureResult r;
    r.file = utf8(inputs_[index].path);
    r.error = why;
    r.error_kind = kind;
    return r;
  }

  // The next picture to start, if any may start now: a deferred one whose need fits
  // first, else the next new one within the window ahead of the last handed over.
  std::optional<std::size_t> next_job() {
    if (!retry_.empty()) {
      const std::size_t index = retry_.front();
      retry_.pop_front();
      return index;
    }
    for (auto it = deferred_.begin(); it != deferred_.end(); ++it) {
      if (fits(it->second)) {
        const std::size_t index = it->first;
        deferred_.erase(it);
        return index;
      }
    }
    if (next_new_ < inputs_.size() && next_new_ < delivered_ + ahead_) return next_new_++;
    return std::nullopt;
  }

  // Whether a picture that needs this much may start beside those in flight: always when
  // nothing else is, since it fits the limit alone (or it would be too large to try).
  [[nodiscard]] bool fits(std::int64_t need) const {
    const bool running = std::any_of(workers_.begin(), workers_.end(),
                                     [](const Worker& w) { return w.job.has_value(); });
    return !running || reserved() + need <= request_.max_memory;
  }
  // The same for the picture of a worker in flight, whose own share is reserved already.
  [[nodiscard]] bool fits_beside(const Worker& asking, std::int64_t need) const {
    const bool others = std::any_of(workers_.begin(), workers_.end(), [&](const Worker& w) {
      return w.job.has_value() && &w != &asking;
    });
    return !others || reserved() + (need - own_share_) <= request_.max_memory;
  }

  // What the pictures in flight hold: each worker's own share, and what was granted.
  [[nodiscard]] std::int64_t reserved() const {
    std::int64_t busy = 0;
    for (const Worker& w : workers_) busy += w.job ? own_share_ : 0;
    return busy + in_flight_memory_;
  }

  void assign() {
    for (Worker& w : workers_) {
      if (w.job || w.retired) continue;
      if (!job_waiting()) return;
      if (w.pid < 0 && !started(w)) continue;
      const std::size_t index = *next_job();
      const std::string job = wire::bytes_of(Job{index, inputs_[index]});
      if (!send_frame(w.socket, Frame::Job, job)) {
        // It ended while idle (killed from outside, say): its picture was not yet given,
        // so another worker takes it.
        (void)reap(w);
        start(w);
        if (!send_frame(w.socket, Frame::Job, job)) fail("a new worker ended at once");
      }
      w.job = index;
      w.started = Clock::now();
    }
  }

  // Whether next_job() has a picture to give now.
  [[nodiscard]] bool job_waiting() const {
    if (!retry_.empty()) return true;
    if (std::any_of(deferred_.begin(), deferred_.end(),
                    [&](const auto& d) { return fits(d.second); })) {
      return true;
    }
    return next_new_ < inputs_.size() && next_new_ < delivered_ + ahead_;
  }

  // Starts a worker in w's place; when none can be had (the process may hold no more
  // descriptors, say) and others are running, the run goes on with those.
  bool started(Worker& w) {
    try {
      start(w);
      return true;
    } catch (const Error&) {
      const bool others = std::any_of(workers_.begin(), workers_.end(), [&](const Worker& o) {
        return &o != &w && o.pid > 0 && !o.retired;
      });
      if (!others) throw;
      w = Worker{};
      w.retired = true;
      return false;
    }
  }

  // Waits for any worker's answer until the deadline, or a picture's timeout, whichever
  // comes first, and handles what has come.
  void wait_and_read(Clock::time_point deadline) {
    std::vector<pollfd> fds;
    std::vector<Worker*> of;
    for (Worker& w : workers_) {
      if (w.socket < 0 || !w.job) continue;
      fds.push_back({w.socket, POLLIN, 0});
      of.push_back(&w);
      if (request_.picture_timeout > 0) {
        const auto limit = w.started + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(request_.picture_timeout));
        deadline = std::min(deadline, limit);
      }
    }
    if (fds.empty()) return;
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    if (::poll(fds.data(), fds.size(), timeout) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Worker& w = *of[i];
      const bool open = w.inbox.fill(w.socket);
      try {
        while (w.job) {
          std::optional<Envelope> message = w.inbox.next();
          if (!message) break;
          handle(w, *message);
        }
      } catch (const std::exception&) {
        // Bytes that make no message: the worker is not itself any more.
        if (w.job) died(w);
      }
      if (!open && w.job) died(w);
    }
  }

  void handle(Worker& w, const Envelope& message) {
    wire::Reader in(message.body);
    if (message.type == Frame::Need) {
      Need asked;
      wire::field(in, asked);
      if (asked.index != *w.job) throw std::logic_error("a worker asked for another picture");
      const std::int64_t need = asked.bytes;
      const std::size_t index = *w.job;
      if (fits_beside(w, need)) {
        w.granted = need - own_share_;
        in_flight_memory_ += w.granted;
        if (!send_frame(w.socket, Frame::Go, {})) died(w);
      } else {
        deferred_.emplace(index, need);
        if (!send_frame(w.socket, Frame::Defer, {})) died(w);
      }
      return;
    }
    if (message.type != Frame::Result) throw std::logic_error("a worker sent no result");
    Answer answer;
    wire::field(in, answer);
    if (answer.index != *w.job) throw std::logic_error("a worker answered for another picture");
    if (!answer.result) {  // deferred: it is in deferred_ already, to start again later
      forget(w);
      return;
    }
    finish(w, std::move(*answer.result));
  }

  // The worker ended before it answered: its picture gets a row that says how, unless the
  // end came from outside for the first time, when another worker measures it again.
  void died(Worker& w) {
    const std::size_t index = *w.job;
    forget(w);
    const WorkerEnd how = reap(w);
    if (how.how == WorkerEnd::How::HostEnded) {
      // Every worker of that host ends with it: an idle one that has not died yet would take
      // a picture and lose it too, so each starts afresh when it is next given one.
      for (Worker& other : workers_) {
        if (&other == &w || other.job || other.pid < 0) continue;
        ::close(other.socket);
        host_.forget(other.pid);
        const bool retired = other.retired;
        other = Worker{};
        other.retired = retired;
      }
    }
    if (how.from_outside() && again_.insert(index).second) {
      if (!deferred_.contains(index)) retry_.push_back(index);  // a deferred one comes again
      return;
    }
    done_.emplace(index, failed_row(index, ErrorKind::Crashed, ended_message(how)));
    deferred_.erase(index);
  }

  void check_time() {
    if (request_.picture_timeout <= 0) return;
    const auto now = Clock::now();
    const auto limit = std::chrono::duration<double>(request_.picture_timeout);
    for (Worker& w : workers_) {
      if (!w.job || now - w.started < limit) continue;
      const std::size_t index = *w.job;
      end(w);
      done_.emplace(
          index, failed_row(index, ErrorKind::Timeout,
                            message(texts::kTimedOut, {seconds_text(request_.picture_timeout)})));
      deferred_.erase(index);
    }
  }

  std::span<const Input> inputs_;
  const Request& request_;
  Host& host_;
  std::size_t ahead_;
  std::int64_t own_share_;
  std::string setup_;
  std::vector<Worker> workers_;
  std::size_t next_new_ = 0;
  std::size_t delivered_ = 0;
  std::map<std::size_t, std::int64_t> deferred_;  // by place: the need that did not fit
  std::deque<std::size_t> retry_;                 // pictures whose workers were ended from outside
  std::set<std::size_t> again_;                   // pictures measured again so, once each
  std::map<std::size_t, PictureResult> done_;
  std::int64_t in_flight_memory_ = 0;  // granted beyond the workers' own shares
};

}  // namespace

bool run_in_workers(Host& host, std::span<const Input> inputs, const Request& request, int workers,
                    int decode_threads, const ResultHandler& on_result,
                    const TickHandler& on_tick) {
  Pool pool(host, inputs, request, workers, decode_threads);
  return pool.deliver(on_result, on_tick);
}

}  // namespace chromvale::batch::worker
