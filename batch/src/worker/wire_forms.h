// SPDX-License-Identifier: MIT
// What crosses between the runner and its worker processes, each struct as one list of
// its fields (wire.h) that the writer and the reader both walk: the measuring options
// with the regions they name, one input, one picture's result with everything a sink
// reads from it (counts, histograms, region tallies, previews), and a picture's header.
// The run's identity for --resume is the options' bytes in this same form
// (run_identity), so an option the workers are told of is one a resume compares.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/isolated.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/message.h"
#include "chromvale/picture_windows.h"
#include "chromvale/pictures.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/regions.h"
#include "chromvale/wire.h"
#include "index_wire.h"

namespace chromvale {

template <class Io>
void fields(Io& io, wire::Of<Message> auto& m) {
  wire::field(io, m.japanese);
  wire::field(io, m.english);
}

// A preview: its size, then its rows' pixels as they are.
template <class Io>
void fields(Io& io, wire::Of<Image24> auto& image) {
  if constexpr (Io::kReads) {
    const auto width = io.template get<int>();
    const auto height = io.template get<int>();
    if (width < 0 || height < 0 || width > 1 << 16 || height > 1 << 16) {
      throw std::length_error("a preview from the wire has no sensible size");
    }
    image.reshape(width, height);
    for (int y = 0; y < image.height(); ++y) {
      io.get_raw(image.rows().row(y), static_cast<std::size_t>(width) * 3);
    }
  } else {
    io.put(image.width());
    io.put(image.height());
    for (int y = 0; y < image.height(); ++y) {
      io.put_raw(image.rows().row(y), static_cast<std::size_t>(image.width()) * 3);
    }
  }
}

}  // namespace chromvale

namespace chromvale::regions {

template <class Io>
void fields(Io& io, wire::Of<PixelWindow> auto& w) {
  wire::field(io, w.x0);
  wire::field(io, w.y0);
  wire::field(io, w.x1);
  wire::field(io, w.y1);
}

// A set that a value points to, written whole where the pointer stands; read back into
// the reader's keeping (wire::Kept), where the pointer then points.
template <class Io, class Pointer>
void set_field(Io& io, Pointer& set) {
  if constexpr (Io::kReads) {
    set = io.template get<bool>() ? &io.keep(RegionSet::read_from(io)) : nullptr;
  } else {
    io.put(set != nullptr);
    if (set != nullptr) set->write_to(io);
  }
}

}  // namespace chromvale::regions

namespace chromvale::pictures {

template <class Io>
void fields(Io& io, wire::Of<Info> auto& i) {
  wire::field(io, i.width);
  wire::field(io, i.height);
  wire::field(io, i.pages);
  wire::field(io, i.format);
  wire::field(io, i.colour_space);
  wire::field(io, i.has_alpha);
  wire::field(io, i.taken);
  wire::field(io, i.scaled_levels);
  wire::field(io, i.has_colour);
  wire::field(io, i.has_nodata);
  wire::field(io, i.decode_bytes);
}

template <class Io>
void fields(Io& io, wire::Of<Layout> auto& l) {
  wire::field(io, l.info);
  wire::field(io, l.tile_width);
  wire::field(io, l.tile_height);
}

}  // namespace chromvale::pictures

namespace chromvale::batch {

// Every option of MeasureOptions, in its order: a new option is one more line here (see
// measure.h).
template <class Io>
void fields(Io& io, wire::Of<MeasureOptions> auto& o) {
  wire::field(io, o.histogram);
  wire::field(io, o.skip_transparent);
  wire::field(io, o.max_pixels);
  wire::field(io, o.band_names);
  regions::set_field(io, o.regions);
  wire::field(io, o.preview_side);
  wire::carried_as<std::string>(
      io, o.preview_view,
      [](const std::optional<ViewName>& v) { return std::string(v ? v->name : ""); },
      [](std::string&& name, std::optional<ViewName>& v) {
        v = name.empty() ? std::nullopt : view_by_name(name);
      });
  wire::field(io, o.hue_rows);
  wire::field(io, o.indices);
  // A pattern was a valid one where it was written.
  wire::carried_as<std::string>(
      io, o.taken_from_name,
      [](const std::optional<TakenPattern>& p) { return p ? p->text() : std::string(); },
      [](std::string&& text, std::optional<TakenPattern>& p) {
        p.reset();
        if (!text.empty()) p.emplace(text);
      });
}

template <class Io>
void fields(Io& io, wire::Of<Input> auto& i) {
  wire::field(io, i.path);
  wire::field(io, i.listing_error);
}

template <class Io>
void fields(Io& io, wire::Of<RegionTally> auto& t) {
  wire::field(io, t.counts);
  wire::field(io, t.hues);
  wire::field(io, t.indices);
  wire::field(io, t.pixels);
  wire::field(io, t.transparent_count);
  wire::field(io, t.nodata_pixels);
  wire::field(io, t.outside_pixels);
  wire::field(io, t.area);
}

template <class Io>
void fields(Io& io, wire::Of<Previews> auto& p) {
  wire::field(io, p.picture);
  wire::field(io, p.view);
}

// Every member of PictureResult, in its order: a new value is one more line here.
template <class Io>
void fields(Io& io, wire::Of<PictureResult> auto& r) {
  wire::field(io, r.file);
  wire::field(io, r.width);
  wire::field(io, r.height);
  wire::field(io, r.format);
  wire::field(io, r.colour_space);
  wire::field(io, r.pages);
  wire::field(io, r.taken);
  wire::field(io, r.transparent_count);
  wire::field(io, r.nodata_pixels);
  wire::field(io, r.has_colour);
  wire::field(io, r.counts);
  wire::field(io, r.hues);
  wire::field(io, r.hue_row_step);
  wire::field(io, r.indices);
  wire::field(io, r.regions);
  wire::field(io, r.previews);
  wire::field(io, r.error);
  wire::field(io, r.error_kind);
}

}  // namespace chromvale::batch

namespace chromvale::batch {

template <class Io>
void fields(Io& io, wire::Of<WindowCounts> auto& c) {
  wire::field(io, c.tallies);
  wire::field(io, c.touched);
  wire::field(io, c.index);
}

}  // namespace chromvale::batch

namespace chromvale::batch::worker {

// What a worker is told once, before its first job.
struct Setup {
  MeasureOptions options;
  int decode_threads = 1;
  std::int64_t own_share = 0;   // a need up to this goes without asking
  std::int64_t max_memory = 0;  // a need above this is never decoded; 0: no limit
};

template <class Io>
void fields(Io& io, wire::Of<Setup> auto& s) {
  wire::field(io, s.options);
  wire::field(io, s.decode_threads);
  wire::field(io, s.own_share);
  wire::field(io, s.max_memory);
}

// One picture for a worker: its place among the run's inputs, and the input.
struct Job {
  std::uint64_t index = 0;
  Input input;
};

template <class Io>
void fields(Io& io, wire::Of<Job> auto& j) {
  wire::field(io, j.index);
  wire::field(io, j.input);
}

// A worker's question before it decodes a picture that needs more than its own share.
struct Need {
  std::uint64_t index = 0;
  std::int64_t bytes = 0;
};

template <class Io>
void fields(Io& io, wire::Of<Need> auto& n) {
  wire::field(io, n.index);
  wire::field(io, n.bytes);
}

// A worker's answer to a job: the picture's result, or none when the runner deferred it.
struct Answer {
  std::uint64_t index = 0;
  std::optional<PictureResult> result;
};

template <class Io>
void fields(Io& io, wire::Of<Answer> auto& a) {
  wire::field(io, a.index);
  wire::field(io, a.result);
}

}  // namespace chromvale::batch::worker
