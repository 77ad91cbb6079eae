// SPDX-License-Identifier: MIT
// The messages between the runner, its host process and the workers, over stream sockets:
// each a type byte, a length and a body in the wire's form. The runner asks the host for
// workers; the host forks each and hands the runner the worker's socket, and says when one
// has ended and how. To each worker the runner sends the setup once, then one job at a
// time; the worker answers each job with its result, and asks first when the picture's
// header says it needs more memory than the worker may take on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chromvale::batch::worker {

enum class Frame : std::uint8_t {
  Setup = 1,   // runner: the options, regions, decode threads and memory rules
  Job = 2,     // runner: the input's place and the input
  Go = 3,      // runner: the picture asked about may be decoded
  Defer = 4,   // runner: not now; drop it, it will come again
  Need = 5,    // worker: a picture's place and the bytes it needs
  Result = 6,  // worker: a picture's place, whether it was deferred, and its result
  Fork = 7,    // runner to host: start a worker
  Forked = 8,  // host: the worker's pid; its socket comes with the message
  Ended = 9,   // host: a worker's pid and its wait status
  Task = 10,   // runner: instead of the setup, one task (isolated.h) for a worker to do
};

// The tasks of isolated.h.
enum class Task : std::uint8_t { Layout = 1, Window = 2, Place = 3 };

// Does one task and gives the body of the worker's answer (in isolated.cpp).
std::string run_task(std::string_view request);

// The longest message either side sends: a result of hundreds of thousands of regions with
// their histograms stays well within it. A header that claims more is refused.
inline constexpr std::uint64_t kMostFrameBytes = std::uint64_t{4} << 30;

// Writes one whole message; false when the peer is gone. Retries on signals. With
// pass >= 0, that descriptor goes along with the message.
bool send_frame(int fd, Frame type, std::string_view body, int pass = -1);

// Reads one whole message, blocking; nothing at the end of the stream. Throws
// std::length_error when the stream ends inside a message, or its header claims more than
// kMostFrameBytes; the memory it takes grows with the bytes that come.
struct Envelope {
  Frame type;
  std::string body;
};
std::optional<Envelope> receive_frame(int fd);

// A runner's reading of a worker's messages as the bytes come, without blocking: bytes in,
// whole messages out.
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  Inbox(Inbox&& other) noexcept;
  Inbox& operator=(Inbox&& other) noexcept;
  ~Inbox();

  // Reads what the socket holds now; false at the end of the stream or on an error.
  bool fill(int fd);
  // The next whole message, if one has arrived; throws std::length_error for a header
  // that claims more than kMostFrameBytes.
  std::optional<Envelope> next();
  // A descriptor that came with the messages, in the order they came; -1 when none did.
  int take_descriptor();

 private:
  std::string bytes_;
  std::vector<int> descriptors_;
};

}  // namespace chromvale::batch::worker
