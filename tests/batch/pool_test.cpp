// SPDX-License-Identifier: MIT
// The runner's one scheduling core, over a host of the test's own: its workers are threads
// at the far ends of socket pairs, speaking the workers' protocol, that answer, die, hang
// or ask for memory as each test's script says. So every way a worker can end is tried
// without a process: results come in order whatever the timing, no picture starts too far
// ahead of the last result handed over, a dead worker's picture gets a row that says how
// it ended (and one ended from outside is measured once more first), a hanging one is
// ended at the timeout, pictures that need much memory take turns, and a host that cannot
// fork stops the run with its error.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chromvale/error.h"
#include "worker/host.h"
#include "worker/pool.h"
#include "worker/protocol.h"
#include "worker/wire_forms.h"

namespace {

namespace batch = chromvale::batch;
namespace worker = chromvale::batch::worker;
namespace wire = chromvale::wire;
using worker::WorkerEnd;

// What a worker does with one picture, on its attempt-th try (from 0).
struct Act {
  enum class Kind { Answer, Die, Hang, Ask };
  Kind kind = Kind::Answer;
  int delay_ms = 0;
  WorkerEnd end{};        // for Die
  std::int64_t need = 0;  // for Ask
};
using Script = std::function<Act(std::size_t index, int attempt)>;

class FakeHost final : public worker::Host {
 public:
  explicit FakeHost(Script script) : script_(std::move(script)) {}
  ~FakeHost() override {
    for (auto& [pid, w] : workers_) {
      if (w.thread.joinable()) w.thread.join();
    }
  }

  std::pair<pid_t, int> fork_worker() override {
    if (refuse_fork) {
      throw chromvale::Error(chromvale::ErrorKind::Io, {"起動できません", "no fork for you"});
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error("socketpair");
    }
    const std::lock_guard lock(mutex_);
    const pid_t pid = next_pid_++;
    Fake& w = workers_[pid];
    w.thread = std::thread([this, pid, fd = pair[1]] { serve(pid, fd); });
    return {pid, pair[0]};
  }

  WorkerEnd ended(pid_t pid) override {
    std::thread thread;
    {
      const std::lock_guard lock(mutex_);
      thread = std::move(workers_[pid].thread);
    }
    if (thread.joinable()) thread.join();
    const std::lock_guard lock(mutex_);
    return workers_[pid].end;
  }

  void end(pid_t) override {}  // the runner closes its end, which ends the fake's loop
  void forget(pid_t) override {}

  // What the runner was seen to do.
  std::atomic<std::size_t> delivered{0};   // the test's handler counts its results here
  std::atomic<std::size_t> most_ahead{0};  // the largest index started less delivered
  std::atomic<int> granted{0};             // pictures decoding with memory beyond the share
  std::atomic<int> most_granted{0};
  bool refuse_fork = false;

 private:
  struct Fake {
    std::thread thread;
    WorkerEnd end{};
  };

  int attempt(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return attempts_[index]++;
  }

  // Waits for the runner to close its end.
  static void hang(int fd) {
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, -1) < 0) {
    }
  }

  void answer(int fd, std::size_t index) {
    batch::PictureResult r;
    r.file = "p" + std::to_string(index);
    r.width = static_cast<int>(index) + 1;
    r.height = 1;
    (void)worker::send_frame(fd, worker::Frame::Result,
                             wire::bytes_of(worker::Answer{index, std::move(r)}));
  }

  void serve(pid_t pid, int fd) {
    const auto setup = worker::receive_frame(fd);
    while (setup) {
      const auto job = worker::receive_frame(fd);
      if (!job) break;
      worker::Job given;
      wire::Reader in(job->body);
      wire::field(in, given);
      const std::size_t index = given.index;
      const std::size_t lead = index - std::min(index, delivered.load());
      for (std::size_t m = most_ahead; lead > m && !most_ahead.compare_exchange_weak(m, lead);) {
      }
      const Act act = script_(index, attempt(index));
      std::this_thread::sleep_for(std::chrono::milliseconds(act.delay_ms));
      if (act.kind == Act::Kind::Die) {
        const std::lock_guard lock(mutex_);
        workers_[pid].end = act.end;
        break;
      }
      if (act.kind == Act::Kind::Hang) {
        hang(fd);
        break;
      }
      if (act.kind == Act::Kind::Ask) {
        (void)worker::send_frame(fd, worker::Frame::Need,
                                 wire::bytes_of(worker::Need{index, act.need}));
        const auto reply = worker::receive_frame(fd);
        if (!reply) break;
        if (reply->type == worker::Frame::Defer) {
          (void)worker::send_frame(fd, worker::Frame::Result,
                                   wire::bytes_of(worker::Answer{index, std::nullopt}));
          continue;
        }
        const int now = ++granted;
        for (int m = most_granted; now > m && !most_granted.compare_exchange_weak(m, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --granted;
      }
      answer(fd, index);
    }
    ::close(fd);
  }

  Script script_;
  std::mutex mutex_;
  pid_t next_pid_ = 100000;
  std::map<pid_t, Fake> workers_;
  std::map<std::size_t, int> attempts_;
};

std::vector<batch::Input> inputs(std::size_t n) {
  std::vector<batch::Input> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"p" + std::to_string(i), {}});
  return out;
}

// Runs the pool over the fake host; the results by place.
std::vector<batch::PictureResult> run(FakeHost& host, std::size_t pictures, int workers,
                                      batch::Request request = {}) {
  const std::vector<batch::Input> in = inputs(pictures);
  std::vector<batch::PictureResult> out;
  const bool finished = worker::run_in_workers(host, in, request, workers, 1,
                                               [&](batch::PictureResult& r, std::size_t index) {
                                                 EXPECT_EQ(index, out.size());
                                                 out.push_back(std::move(r));
                                                 ++host.delivered;
                                               },
                                               {});
  EXPECT_TRUE(finished);
  return out;
}

TEST(Pool, ResultsComeInOrderAndNoPictureStartsFarAhead) {
  // Picture 0 is slow, the rest quick: the others may not run ahead without bound.
  FakeHost host([](std::size_t index, int) {
    return Act{.delay_ms = index == 0 ? 300 : static_cast<int>(index % 3)};
  });
  const int workers = 3;
  const std::vector<batch::PictureResult> got = run(host, 60, workers);
  ASSERT_EQ(got.size(), 60u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].width, static_cast<int>(i) + 1) << i;
    EXPECT_FALSE(got[i].failed()) << i;
  }
  EXPECT_LT(host.most_ahead.load(), worker::kAheadPerWorker * workers);
}

TEST(Pool, AWorkerThatEndsGivesItsPictureARowThatSaysHow) {
  struct Case {
    WorkerEnd end;
    const char* words;
  };
  const Case cases[] = {
      {{WorkerEnd::How::Signalled, SIGSEGV}, "the decoder crashed (SIGSEGV)"},
      {{WorkerEnd::How::Signalled, SIGABRT}, "the decoder crashed (SIGABRT)"},
      {{WorkerEnd::How::Exited, 3}, "the process reading the picture ended (exit status 3)"},
      {{WorkerEnd::How::Unknown, 0}, "the process reading the picture ended, and how is not known"},
  };
  for (const Case& c : cases) {
    FakeHost host([&](std::size_t index, int) {
      return index == 4 ? Act{.kind = Act::Kind::Die, .end = c.end} : Act{};
    });
    const std::vector<batch::PictureResult> got = run(host, 9, 2);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[4].error_kind, chromvale::ErrorKind::Crashed);
    EXPECT_EQ(got[4].error.english, c.words);
    EXPECT_EQ(got[4].file, "p4");
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (i != 4) {
        EXPECT_EQ(got[i].width, static_cast<int>(i) + 1) << c.words;
      }
    }
  }
}

TEST(Pool, AWorkerEndedFromOutsideHasItsPictureMeasuredOnceMore) {
  // Picture 2's first worker is stopped from outside; picture 5's is, every time.
  const WorkerEnd term{WorkerEnd::How::Signalled, SIGTERM};
  FakeHost host([&](std::size_t index, int attempt) {
    if ((index == 2 && attempt == 0) || index == 5) return Act{.kind = Act::Kind::Die, .end = term};
    return Act{};
  });
  const std::vector<batch::PictureResult> got = run(host, 8, 2);
  EXPECT_FALSE(got[2].failed()) << got[2].error.english;
  EXPECT_EQ(got[2].width, 3);
  EXPECT_EQ(got[5].error_kind, chromvale::ErrorKind::Crashed);
  EXPECT_EQ(got[5].error.english,
            "the process reading the picture was ended from outside (SIGTERM)");
  EXPECT_TRUE(WorkerEnd({WorkerEnd::How::HostEnded, SIGKILL}).from_outside());
  EXPECT_FALSE(WorkerEnd({WorkerEnd::How::Signalled, SIGSEGV}).from_outside());
}

TEST(Pool, AHangingWorkerIsEndedAtTheTimeout) {
  FakeHost host(
      [](std::size_t index, int) { return index == 1 ? Act{.kind = Act::Kind::Hang} : Act{}; });
  batch::Request request;
  request.picture_timeout = 0.2;
  const std::vector<batch::PictureResult> got = run(host, 4, 2, request);
  EXPECT_EQ(got[1].error_kind, chromvale::ErrorKind::Timeout);
  EXPECT_EQ(got[1].error.english, "not finished within 0.2 s, so it was ended");
  EXPECT_EQ(got[3].width, 4);
}

TEST(Pool, PicturesThatNeedMuchMemoryTakeTurns) {
  // Each worker may take 1000 / (2 * 3) bytes on its own; one picture of 600 fits beside
  // the others, two do not.
  FakeHost host([](std::size_t index, int) {
    return index % 2 == 0 ? Act{.kind = Act::Kind::Ask, .need = 600} : Act{.delay_ms = 5};
  });
  batch::Request request;
  request.max_memory = 1000;
  const std::vector<batch::PictureResult> got = run(host, 12, 3, request);
  ASSERT_EQ(got.size(), 12u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].width, static_cast<int>(i) + 1);
  EXPECT_EQ(host.most_granted.load(), 1);
}

TEST(Pool, AHandlersErrorAndAHostThatCannotForkStopTheRun) {
  FakeHost host([](std::size_t, int) { return Act{}; });
  const std::vector<batch::Input> in = inputs(20);
  std::size_t handed = 0;
  EXPECT_THROW(worker::run_in_workers(host, in, {}, 2, 1,
                                      [&](batch::PictureResult&, std::size_t) {
                                        if (++handed == 5) throw std::runtime_error("stop");
                                      },
                                      {}),
               std::runtime_error);
  EXPECT_EQ(handed, 5u);

  FakeHost refusing([](std::size_t, int) { return Act{}; });
  refusing.refuse_fork = true;
  try {
    (void)worker::run_in_workers(refusing, in, {}, 2, 1, [](batch::PictureResult&, std::size_t) {},
                                 {});
    ADD_FAILURE() << "no error";
  } catch (const chromvale::Error& e) {
    EXPECT_EQ(e.english(), "no fork for you");
  }
}

}  // namespace
