// SPDX-License-Identifier: MIT
// One task in one worker: the runner's side sends it and waits for the answer; the
// worker's side (run_task) does it and answers with the result or the error, which the
// runner throws again as the same kind of error.
#include "chromvale/batch/isolated.h"

#include <unistd.h>

#include <concepts>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "chromvale/batch/picture_placements.h"
#include "chromvale/batch/region_counter.h"
#include "chromvale/error.h"
#include "chromvale/wire.h"
#include "host.h"
#include "protocol.h"
#include "texts.h"
#include "wire_forms.h"

namespace chromvale::batch {
namespace {

using worker::Frame;

// The tasks' requests, and the error a task answers with instead of its result.
struct WindowTask {
  std::filesystem::path path;
  const regions::RegionSet* set = nullptr;
  int width = 0;
  int height = 0;
  regions::PixelWindow window;
  std::optional<views::CanopeoParameters> indices;
};

template <class Io>
void fields(Io& io, wire::Of<WindowTask> auto& t) {
  wire::field(io, t.path);
  regions::set_field(io, t.set);
  wire::field(io, t.width);
  wire::field(io, t.height);
  wire::field(io, t.window);
  wire::field(io, t.indices);
}

struct PlaceTask {
  const regions::RegionSet* set = nullptr;
  std::filesystem::path path;
  std::string format;
};

template <class Io>
void fields(Io& io, wire::Of<PlaceTask> auto& t) {
  regions::set_field(io, t.set);
  wire::field(io, t.path);
  wire::field(io, t.format);
}

struct TaskFailure {
  bool of_regions = false;  // a regions::Error
  ErrorKind kind = ErrorKind::Corrupt;
  Message message;
};

template <class Io>
void fields(Io& io, wire::Of<TaskFailure> auto& f) {
  wire::field(io, f.of_regions);
  wire::field(io, f.kind);
  wire::field(io, f.message);
}

// Sends the task to a new worker and returns its answer's body, or throws the error it
// answered with, or a Crashed one when it died first.
std::string ask(const std::vector<std::string>& command, worker::Task task,
                const std::string& body) {
  worker::Host& host = worker::host_for(command);
  const auto [pid, socket] = host.fork_worker();
  wire::Writer request;
  request.put(task);
  request.put(std::string_view(body));
  std::optional<worker::Envelope> answer;
  try {
    if (worker::send_frame(socket, Frame::Task, request.bytes())) {
      answer = worker::receive_frame(socket);
    }
  } catch (const std::exception&) {
    answer.reset();  // cut inside its answer: it died
  }
  ::close(socket);
  if (!answer || answer->type != Frame::Result) {
    throw Error(ErrorKind::Crashed, worker::ended_message(host.ended(pid)));
  }
  host.forget(pid);
  wire::Reader in(answer->body);
  if (!in.get<bool>()) {
    TaskFailure failure;
    wire::field(in, failure);
    if (failure.of_regions) throw regions::Error(failure.kind, failure.message);
    throw Error(failure.kind, failure.message);
  }
  return in.get<std::string>();
}

// Whole numbers of a fields() list as 64-bit cells, one after another.
class CellWriter {
 public:
  static constexpr bool kReads = false;
  template <std::integral T>
  void put(T value) {
    cells.push_back(static_cast<std::int64_t>(value));
  }
  std::vector<std::int64_t> cells;
};

class CellReader {
 public:
  static constexpr bool kReads = true;
  explicit CellReader(std::span<const std::int64_t> cells) : cells_(cells) {}
  template <std::integral T>
  void get(T& value) {
    if (at_ == cells_.size()) throw std::length_error("a row of a tally is cut short");
    value = static_cast<T>(cells_[at_++]);
  }
  [[nodiscard]] bool done() const { return at_ == cells_.size(); }

 private:
  std::span<const std::int64_t> cells_;
  std::size_t at_ = 0;
};

}  // namespace

std::size_t index_cells() {
  static const std::size_t cells = index_row(views::IndexTally{}).size();
  return cells;
}

std::vector<std::int64_t> index_row(const views::IndexTally& tally) {
  CellWriter out;
  wire::field(out, tally);
  return std::move(out.cells);
}

views::IndexTally index_tally_of(std::span<const std::int64_t> row) {
  CellReader in(row);
  views::IndexTally tally;
  wire::field(in, tally);
  if (!in.done()) throw std::length_error("a row of a tally holds more than a tally");
  return tally;
}

pictures::Layout isolated_layout(const std::vector<std::string>& worker,
                                 const std::filesystem::path& path) {
  const std::string answer = ask(worker, worker::Task::Layout, wire::bytes_of(path));
  wire::Reader in(answer);
  pictures::Layout layout;
  wire::field(in, layout);
  return layout;
}

WindowCounts isolated_window(const std::vector<std::string>& worker,
                             const std::filesystem::path& path, const regions::RegionSet& set,
                             int width, int height, const regions::PixelWindow& window,
                             const std::optional<views::CanopeoParameters>& indices) {
  const WindowTask task{path, &set, width, height, window, indices};
  const std::string answer = ask(worker, worker::Task::Window, wire::bytes_of(task));
  wire::Reader in(answer);
  WindowCounts counts;
  wire::field(in, counts);
  return counts;
}

regions::RegionSet isolated_placement(const std::vector<std::string>& worker,
                                      const regions::RegionSet& set,
                                      const std::filesystem::path& path, std::string_view format) {
  const PlaceTask task{&set, path, std::string(format)};
  const std::string answer = ask(worker, worker::Task::Place, wire::bytes_of(task));
  wire::Reader in(answer);
  return regions::RegionSet::read_from(in);
}

namespace worker {

// Does the task a worker was started for; the answer says how it went.
std::string run_task(std::string_view request) {
  wire::Reader in(request);
  const auto task = in.get<Task>();
  const std::string body = in.get<std::string>();
  wire::Kept kept;  // the regions a task names
  wire::Reader args(body, &kept);
  wire::Writer out;
  try {
    wire::Writer result;
    if (task == Task::Layout) {
      std::filesystem::path path;
      wire::field(args, path);
      const pictures::Layout layout = pictures::layout(path);
      wire::field(result, layout);
    } else if (task == Task::Window) {
      WindowTask asked;
      wire::field(args, asked);
      const std::optional<views::CanopeoRule> rule =
          asked.indices ? std::optional<views::CanopeoRule>(*asked.indices) : std::nullopt;
      const regions::PixelWindow& w = asked.window;
      RegionCounter counter(*asked.set, asked.width, asked.height, w, {}, rule ? &*rule : nullptr);
      pictures::read_window(asked.path, w.x0, w.y0, w.x1, w.y1, [&](const pictures::Band& band) {
        counter.add(band.rows, band.first_row, nullptr, 0, band.validity);
      });
      // Only the regions with pixels in the window: a window over a few plots of thousands
      // carries only theirs.
      WindowCounts counts;
      for (std::size_t i = 0; i < counter.index_tallies().size(); ++i) {
        if (counter.index_tallies()[i].pixels == 0) continue;
        counts.touched.push_back(i);
        counts.index.push_back(counter.index_tallies()[i]);
      }
      counts.tallies = counter.finish();
      wire::field(result, counts);
    } else {
      PlaceTask asked;
      wire::field(args, asked);
      Placements placements;
      placements.for_picture(*asked.set, asked.path, asked.format).write_to(result);
    }
    out.put(true);
    out.put(std::string_view(result.bytes()));
  } catch (const Error& e) {
    out.put(false);
    const TaskFailure failure{dynamic_cast<const regions::Error*>(&e) != nullptr, e.kind(),
                              e.message()};
    wire::field(out, failure);
  }
  return out.take();
}

}  // namespace worker

}  // namespace chromvale::batch
