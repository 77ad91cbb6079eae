// SPDX-License-Identifier: MIT
// Regions for the Python module: a regions file, the JSON items of one, or a shorthand,
// loaded once into a Regions object that stats, class_counts and the overlay share. The
// counts of regions on an array go through the batch library's RegionCounter and its
// tallies, and come back through a frame sink as the cells of the batch table, so they are
// the batch tool's values.
#include "regions_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arrays_binding.h"
#include "batch_binding.h"
#include "chromvale/batch/index_options.h"
#include "chromvale/batch/isolated.h"
#include "chromvale/batch/overlay.h"
#include "chromvale/batch/picture_placements.h"
#include "chromvale/batch/region_counter.h"
#include "chromvale/batch/region_files.h"
#include "chromvale/batch/sinks.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/indices.h"
#include "chromvale/picture_windows.h"
#include "image_bands.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

template <class Load>
SharedRegions load(Load load_set) {
  std::optional<regions::RegionSet> set;
  {
    const py::gil_scoped_release release;
    set.emplace(load_set());
  }
  return std::make_shared<regions::RegionSet>(std::move(*set));
}

// Regions as an array is measured with them: an array has no georeference, so regions in
// map coordinates are taken as pixels when they name no CRS and refused when they do.
SharedRegions on_array(const SharedRegions& set) {
  if (!set->needs_placement()) return set;
  return std::make_shared<regions::RegionSet>(set->placed(nullptr));
}

// The columns class_counts gives with regions: what the counting gives, none of what a
// file would tell.
bool counted_column(const batch::Column& column) {
  switch (column.role) {
    case batch::ColumnRole::Id:
    case batch::ColumnRole::Field:
    case batch::ColumnRole::Repair:
    case batch::ColumnRole::Pixels:
    case batch::ColumnRole::Count:
    case batch::ColumnRole::Outside:
      return true;
    default:
      return false;
  }
}

// The table's rows of one result, as frame_columns gives them.
py::tuple result_columns(const batch::PictureResult& result, const regions::RegionSet& set,
                         bool counted_only, bool indices = false) {
  const batch::Table table({.regions = &set, .indices = indices});
  batch::FrameSink sink(
      table, counted_only ? &counted_column : std::function<bool(const batch::Column&)>{});
  sink.add(result, 0);
  return frame_columns(sink);
}

// Counts each region of an array on one pass per thread: every thread scans its own bands
// with a counter of its own, and the tallies are added up.
py::tuple class_counts_regions(const py::array& image, bool bgr, const SharedRegions& given,
                               int threads) {
  const SharedRegions set = on_array(given);
  const ArrayLayout layout = layout_of(image, bgr);
  if (const std::optional<Message> misfit = set->misfit(layout.width, layout.height)) {
    throw py::value_error(misfit->english);
  }
  batch::PictureResult result;
  result.width = layout.width;
  result.height = layout.height;
  {
    const py::gil_scoped_release release;
    const int used = band_threads(layout, threads);
    std::vector<std::unique_ptr<batch::RegionCounter>> counters(static_cast<std::size_t>(used));
    for_each_band(
        layout, used, [&](int thread, int first_row, ConstPixelRows rows, ChannelOrder order) {
          auto& counter = counters[static_cast<std::size_t>(thread)];
          if (!counter) {
            counter = std::make_unique<batch::RegionCounter>(
                *set, layout.width, layout.height, false, views::CountOptions{.order = order});
          }
          counter->add(rows, first_row);
        });
    result.regions.resize(set->size());
    for (auto& counter : counters) {
      if (counter) batch::add_tallies(result.regions, counter->finish());
    }
    batch::complete_tallies(result.regions, *set, layout.width, layout.height);
  }
  return result_columns(result, *set, true);
}

py::array_t<std::uint8_t> to_array(const Image24& image) {
  py::array_t<std::uint8_t> out({image.height(), image.width(), 3});
  std::uint8_t* dst = out.mutable_data();
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* src = image.rows().row(y);
    for (int x = 0; x < image.width(); ++x, dst += 3, src += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return out;
}

batch::OverlayOptions overlay_options(const std::string& view, int max_side) {
  batch::OverlayOptions options;
  options.max_side = max_side;
  if (!view.empty()) {
    options.view = batch::view_by_name(view);
    if (!options.view) throw py::value_error("unknown view " + view);
  }
  return options;
}

py::array_t<std::uint8_t> overlay_file(const std::filesystem::path& path, const SharedRegions& set,
                                       const std::string& view, int max_side) {
  const batch::OverlayOptions options = overlay_options(view, max_side);
  Image24 image;
  {
    const py::gil_scoped_release release;
    image = batch::overlay(path, *set, options);
  }
  return to_array(image);
}

py::array_t<std::uint8_t> overlay_array(const py::array& picture, bool bgr,
                                        const SharedRegions& given, const std::string& view,
                                        int max_side) {
  const SharedRegions set = on_array(given);
  const ArrayLayout layout = layout_of(picture, bgr);
  const batch::OverlayOptions options = overlay_options(view, max_side);
  Image24 image;
  {
    const py::gil_scoped_release release;
    batch::OverlayBuilder builder(*set, layout.width, layout.height, options);
    // One thread, so that the bands reach the builder in order; the builder wants blue,
    // green, red rows, which the band conversion gives for any array but packed RGB.
    for_each_band(layout, 1, [&](int, int first_row, ConstPixelRows rows, ChannelOrder order) {
      if (order == ChannelOrder::Bgr) {
        builder.add(rows, first_row);
        return;
      }
      Image24 swapped(rows.width, rows.height);
      for (int y = 0; y < rows.height; ++y) {
        copy_swapping_red_blue(rows.row(y), swapped.rows().row(y), rows.width);
      }
      builder.add(std::as_const(swapped).rows(), first_row);
    });
    image = std::move(builder.finish());
  }
  return to_array(image);
}

regions::GeodataOptions geodata_options(const std::string& id_field, bool make_valid,
                                        bool pixel_coordinates) {
  return {.id_field = id_field, .make_valid = make_valid, .pixel_coordinates = pixel_coordinates};
}

// What a task measuring windows of one picture needs to know of it. Like the window's
// counts and the placement below, read in a worker process, so that a decoder's crash is
// a PictureError of kind "crashed" for the task to turn into the picture's rows.
py::dict picture_layout(const std::filesystem::path& path) {
  pictures::Layout layout;
  {
    const py::gil_scoped_release release;
    layout = batch::isolated_layout(worker_command(), path);
  }
  py::dict out;
  out["width"] = layout.info.width;
  out["height"] = layout.info.height;
  out["format"] = layout.info.format;
  out["colour_space"] = layout.info.colour_space;
  out["pages"] = layout.info.pages;
  out["taken"] = layout.info.taken;
  out["has_colour"] = layout.info.has_colour;
  out["tile_width"] = layout.tile_width;
  out["tile_height"] = layout.tile_height;
  return out;
}

SharedRegions place_regions(const SharedRegions& set, const std::filesystem::path& path,
                            const std::string& format) {
  if (!set->needs_placement()) return set;
  return load([&] { return batch::isolated_placement(worker_command(), *set, path, format); });
}

// Each region's counts in one window of the picture: the twelve class slots (no class
// first), the pixels and the pixels without data, as integers to be added up over the
// windows.
constexpr std::size_t kClassSlots = std::tuple_size_v<views::ClassCounts>;
constexpr std::size_t kWindowColumns = kClassSlots + 2;

// With indices, count_window gives (counts, regions, totals): the regions with pixels in
// the window and their tallies' rows, so that a window over a few plots of thousands
// carries only theirs.
py::object count_window(const std::filesystem::path& path, const SharedRegions& set, int width,
                        int height, int x0, int y0, int x1, int y1, bool indices,
                        const std::string& canopeo) {
  std::vector<batch::RegionTally> tallies;
  std::vector<std::int64_t> touched;
  std::vector<std::int64_t> rows;
  views::CanopeoParameters parameters;
  try {
    if (!canopeo.empty()) parameters = batch::parse_canopeo(canopeo);
  } catch (const Error& e) {
    throw py::value_error("canopeo: " + std::string(e.english()));
  }
  {
    const py::gil_scoped_release release;
    batch::WindowCounts counts = batch::isolated_window(
        worker_command(), path, *set, width, height, regions::PixelWindow{x0, y0, x1, y1},
        indices ? std::optional<views::CanopeoParameters>(parameters) : std::nullopt);
    for (std::size_t k = 0; k < counts.touched.size(); ++k) {
      touched.push_back(static_cast<std::int64_t>(counts.touched[k]));
      const std::vector<std::int64_t> row = batch::index_row(counts.index[k]);
      rows.insert(rows.end(), row.begin(), row.end());
    }
    tallies = std::move(counts.tallies);
  }
  py::array_t<std::int64_t> out(
      {static_cast<py::ssize_t>(tallies.size()), static_cast<py::ssize_t>(kWindowColumns)});
  auto cells = out.mutable_unchecked<2>();
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    const auto r = static_cast<py::ssize_t>(i);
    for (std::size_t k = 0; k < kClassSlots; ++k) {
      cells(r, static_cast<py::ssize_t>(k)) = tallies[i].counts[k];
    }
    cells(r, kClassSlots) = tallies[i].pixels;
    cells(r, kClassSlots + 1) = tallies[i].nodata_pixels;
  }
  if (!indices) return out;
  py::array_t<std::int64_t> ids(static_cast<py::ssize_t>(touched.size()));
  std::copy(touched.begin(), touched.end(), ids.mutable_data());
  py::array_t<std::int64_t> totals(
      {static_cast<py::ssize_t>(touched.size()), static_cast<py::ssize_t>(batch::index_cells())});
  std::copy(rows.begin(), rows.end(), totals.mutable_data());
  return py::make_tuple(out, ids, totals);
}

// The table's rows for one picture from its regions' summed window counts, as
// measure_inputs gives them; with indices (the regions with pixels and their summed
// tallies' rows, as count_window gives them), the field's measures too.
py::tuple region_table(const std::string& file, const py::dict& layout, const SharedRegions& set,
                       const py::array_t<std::int64_t, py::array::c_style>& counts,
                       const py::object& indices, const std::string& error_kind,
                       const std::string& english, const std::string& japanese) {
  batch::PictureResult result;
  result.file = file;
  result.width = layout["width"].cast<int>();
  result.height = layout["height"].cast<int>();
  result.format = layout["format"].cast<std::string>();
  result.colour_space = layout["colour_space"].cast<std::string>();
  result.pages = layout["pages"].cast<int>();
  result.taken = layout["taken"].cast<std::string>();
  // A picture without R, G and B has empty class cells, as the batch tool gives them.
  result.has_colour = !layout.contains("has_colour") || layout["has_colour"].cast<bool>();
  if (counts.ndim() != 2 || counts.shape(0) != static_cast<py::ssize_t>(set->size()) ||
      counts.shape(1) != static_cast<py::ssize_t>(kWindowColumns)) {
    throw py::value_error("counts must hold one row of window counts for each region");
  }
  if (!english.empty()) {
    // A window could not be read: every region's row carries why.
    result.error = {japanese, english};
    result.error_kind = ErrorKind::Corrupt;
    for (int k = 0; k <= static_cast<int>(ErrorKind::Usage); ++k) {
      if (kind_name(static_cast<ErrorKind>(k)) == error_kind) {
        result.error_kind = static_cast<ErrorKind>(k);
      }
    }
    return result_columns(result, *set, false, !indices.is_none());
  }
  const auto cells = counts.unchecked<2>();
  result.regions.resize(set->size());
  for (std::size_t i = 0; i < set->size(); ++i) {
    batch::RegionTally& t = result.regions[i];
    const auto r = static_cast<py::ssize_t>(i);
    for (std::size_t k = 0; k < kClassSlots; ++k) {
      t.counts[k] = cells(r, static_cast<py::ssize_t>(k));
    }
    t.pixels = cells(r, kClassSlots);
    t.nodata_pixels = cells(r, kClassSlots + 1);
  }
  batch::complete_tallies(result.regions, *set, result.width, result.height);
  if (indices.is_none()) return result_columns(result, *set, false, false);
  const auto [ids, totals] =
      indices.cast<std::pair<py::array_t<std::int64_t, py::array::c_style>,
                             py::array_t<std::int64_t, py::array::c_style>>>();
  const auto row_cells = static_cast<py::ssize_t>(batch::index_cells());
  if (totals.ndim() != 2 || totals.shape(0) != ids.size() || totals.shape(1) != row_cells) {
    throw py::value_error("indices must hold one row of window tallies for each region given");
  }
  for (py::ssize_t k = 0; k < ids.size(); ++k) {
    const std::int64_t i = ids.at(k);
    if (i < 0 || static_cast<std::size_t>(i) >= set->size()) {
      throw py::value_error("indices name a region the set does not have");
    }
    result.regions[static_cast<std::size_t>(i)].indices = views::index_values(
        batch::index_tally_of({totals.data(k, 0), static_cast<std::size_t>(row_cells)}));
  }
  return result_columns(result, *set, false, true);
}

}  // namespace

void bind_regions(py::module_& m) {
  py::class_<regions::RegionSet, std::shared_ptr<regions::RegionSet>>(m, "Regions")
      .def("__len__", &regions::RegionSet::size)
      .def_property_readonly("ids",
                             [](const regions::RegionSet& set) {
                               std::vector<std::string> ids;
                               for (std::size_t i = 0; i < set.size(); ++i) {
                                 ids.push_back(set.region(i).id);
                               }
                               return ids;
                             })
      .def_property_readonly("field_names", &regions::RegionSet::field_names)
      .def_property_readonly("needs_placement", &regions::RegionSet::needs_placement)
      .def_property_readonly("crs_wkt", &regions::RegionSet::crs_wkt);
  m.def(
      "read_regions",
      [](const std::filesystem::path& path, const std::string& id_field, bool make_valid,
         bool pixel_coordinates) {
        return load([&] {
          return batch::read_regions_file(path,
                                          geodata_options(id_field, make_valid, pixel_coordinates));
        });
      },
      py::arg("path"), py::arg("id_field") = "", py::arg("make_valid") = false,
      py::arg("pixel_coordinates") = false);
  m.def(
      "parse_geojson",
      [](const std::string& text, const std::string& crs_wkt, const std::string& id_field,
         bool make_valid, bool pixel_coordinates) {
        return load([&] {
          return regions::parse_geojson(text, crs_wkt,
                                        geodata_options(id_field, make_valid, pixel_coordinates));
        });
      },
      py::arg("text"), py::arg("crs_wkt"), py::arg("id_field"), py::arg("make_valid"),
      py::arg("pixel_coordinates"));
  m.def("picture_layout", &picture_layout, py::arg("path"));
  m.def("place_regions", &place_regions, py::arg("regions"), py::arg("path"), py::arg("format"));
  m.attr("WINDOW_COLUMNS") = kWindowColumns;
  m.def("count_window", &count_window, py::arg("path"), py::arg("regions"), py::arg("width"),
        py::arg("height"), py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"),
        py::arg("indices") = false, py::arg("canopeo") = "");
  m.def("region_table", &region_table, py::arg("file"), py::arg("layout"), py::arg("regions"),
        py::arg("counts"), py::arg("indices") = py::none(), py::arg("error_kind") = "",
        py::arg("english") = "", py::arg("japanese") = "");
  m.def(
      "parse_regions",
      [](const std::string& json, const std::filesystem::path& base) {
        return load([&] { return batch::parse_regions_text(json, base); });
      },
      py::arg("json"), py::arg("base"));
  m.def(
      "crop_region",
      [](double x0, double y0, double x1, double y1) {
        return load([&] { return regions::crop_region(x0, y0, x1, y1); });
      },
      py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"));
  m.def(
      "picture_grid",
      [](int cols, int rows) { return load([&] { return regions::picture_grid(cols, rows); }); },
      py::arg("cols"), py::arg("rows"));
  m.def(
      "mask_region",
      [](const std::filesystem::path& path, bool zero) {
        return load([&] {
          return batch::mask_regions(
              path, zero ? regions::MaskInside::Zero : regions::MaskInside::Nonzero);
        });
      },
      py::arg("path"), py::arg("zero"));
  m.def("class_counts_regions", &class_counts_regions, py::arg("image"), py::arg("bgr"),
        py::arg("regions"), py::arg("threads"));
  m.def("overlay_file", &overlay_file, py::arg("path"), py::arg("regions"), py::arg("view"),
        py::arg("max_side"));
  m.def("overlay_array", &overlay_array, py::arg("image"), py::arg("bgr"), py::arg("regions"),
        py::arg("view"), py::arg("max_side"));
}

}  // namespace chromvale::python
