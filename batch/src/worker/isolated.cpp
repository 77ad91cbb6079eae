// SPDX-License-Identifier: MIT
// One task in one worker: the runner's side sends it and waits for the answer; the
// worker's side (run_task) does it and answers with the result or the error, which the
// runner throws again as the same kind of error.
#include "chromvale/batch/isolated.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "chromvale/batch/index_wire.h"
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

void put_info(wire::Writer& out, const pictures::Info& i) {
  out.put(i.width);
  out.put(i.height);
  out.put(i.pages);
  out.put(i.format);
  out.put(i.colour_space);
  out.put(i.has_alpha);
  out.put(i.taken);
  out.put(i.scaled_levels);
  out.put(i.has_colour);
  out.put(i.has_nodata);
  out.put(i.decode_bytes);
}

pictures::Info get_info(wire::Reader& in) {
  pictures::Info i;
  in.get(i.width);
  in.get(i.height);
  in.get(i.pages);
  in.get(i.format);
  in.get(i.colour_space);
  in.get(i.has_alpha);
  in.get(i.taken);
  in.get(i.scaled_levels);
  in.get(i.has_colour);
  in.get(i.has_nodata);
  in.get(i.decode_bytes);
  return i;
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
    const std::string how = host.ended(pid);
    const bool signalled = how.starts_with("SIG") || how.starts_with("signal");
    throw Error(ErrorKind::Crashed,
                message(signalled ? texts::kCrashed : texts::kWorkerEnded,
                        {signalled ? how : how.substr(std::string_view("exit status ").size())}));
  }
  host.forget(pid);
  wire::Reader in(answer->body);
  if (!in.get<bool>()) {
    const bool of_regions = in.get<bool>();
    const auto kind = in.get<ErrorKind>();
    Message why;
    in.get(why.japanese);
    in.get(why.english);
    if (of_regions) throw regions::Error(kind, why);
    throw Error(kind, why);
  }
  return in.get<std::string>();
}

}  // namespace

pictures::Layout isolated_layout(const std::vector<std::string>& worker,
                                 const std::filesystem::path& path) {
  wire::Writer body;
  body.put(path.string());
  const std::string answer = ask(worker, worker::Task::Layout, body.take());
  wire::Reader in(answer);
  pictures::Layout layout;
  layout.info = get_info(in);
  in.get(layout.tile_width);
  in.get(layout.tile_height);
  return layout;
}

WindowCounts isolated_window(const std::vector<std::string>& worker,
                             const std::filesystem::path& path, const regions::RegionSet& set,
                             int width, int height, const regions::PixelWindow& window,
                             const std::optional<views::CanopeoParameters>& indices) {
  wire::Writer body;
  body.put(path.string());
  set.write_to(body);
  for (const int v : {width, height, window.x0, window.y0, window.x1, window.y1}) body.put(v);
  MeasureOptions rule;
  rule.indices = indices;
  put_index_options(body, rule);
  const std::string answer = ask(worker, worker::Task::Window, body.take());
  wire::Reader in(answer);
  WindowCounts counts;
  counts.tallies = worker::get_result(in).regions;
  const auto touched = in.get<std::uint64_t>();
  for (std::uint64_t i = 0; i < touched; ++i) {
    counts.touched.push_back(static_cast<std::size_t>(in.get<std::uint64_t>()));
    counts.index.push_back(get_index_tally(in));
  }
  return counts;
}

regions::RegionSet isolated_placement(const std::vector<std::string>& worker,
                                      const regions::RegionSet& set,
                                      const std::filesystem::path& path, std::string_view format) {
  wire::Writer body;
  set.write_to(body);
  body.put(path.string());
  body.put(format);
  const std::string answer = ask(worker, worker::Task::Place, body.take());
  wire::Reader in(answer);
  return regions::RegionSet::read_from(in);
}

namespace worker {

// Does the task a worker was started for; the answer says how it went.
std::string run_task(std::string_view request) {
  wire::Reader in(request);
  const auto task = in.get<Task>();
  const std::string body = in.get<std::string>();
  wire::Reader args(body);
  wire::Writer out;
  try {
    wire::Writer result;
    if (task == Task::Layout) {
      const pictures::Layout layout = pictures::layout(args.get<std::string>());
      put_info(result, layout.info);
      result.put(layout.tile_width);
      result.put(layout.tile_height);
    } else if (task == Task::Window) {
      const std::filesystem::path path = args.get<std::string>();
      const regions::RegionSet set = regions::RegionSet::read_from(args);
      int v[6];
      for (int& x : v) args.get(x);
      MeasureOptions asked;
      get_index_options(args, asked);
      const std::optional<views::CanopeoRule> rule =
          asked.indices ? std::optional<views::CanopeoRule>(*asked.indices) : std::nullopt;
      RegionCounter counter(set, v[0], v[1], regions::PixelWindow{v[2], v[3], v[4], v[5]}, {},
                            rule ? &*rule : nullptr);
      pictures::read_window(path, v[2], v[3], v[4], v[5], [&](const pictures::Band& band) {
        counter.add(band.rows, band.first_row, nullptr, 0, band.validity);
      });
      // Only the regions with pixels in the window: a window over a few plots of thousands
      // carries only theirs.
      std::vector<std::size_t> touched;
      for (std::size_t i = 0; i < counter.index_tallies().size(); ++i) {
        if (counter.index_tallies()[i].pixels > 0) touched.push_back(i);
      }
      wire::Writer index;
      index.put(static_cast<std::uint64_t>(touched.size()));
      for (const std::size_t i : touched) {
        index.put(static_cast<std::uint64_t>(i));
        put_index_tally(index, counter.index_tallies()[i]);
      }
      PictureResult tallies;
      tallies.regions = counter.finish();
      put(result, tallies);
      result.put_raw(index.bytes().data(), index.bytes().size());
    } else {
      const regions::RegionSet set = regions::RegionSet::read_from(args);
      const std::filesystem::path path = args.get<std::string>();
      const std::string format = args.get<std::string>();
      Placements placements;
      placements.for_picture(set, path, format).write_to(result);
    }
    out.put(true);
    out.put(std::string_view(result.bytes()));
  } catch (const Error& e) {
    out.put(false);
    out.put(dynamic_cast<const regions::Error*>(&e) != nullptr);
    out.put(e.kind());
    out.put(std::string_view(e.message().japanese));
    out.put(std::string_view(e.message().english));
  }
  return out.take();
}

}  // namespace worker

}  // namespace chromvale::batch
