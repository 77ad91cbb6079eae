// SPDX-License-Identifier: MIT
// Regions for the Python module: a regions file, the JSON items of one, or a shorthand,
// loaded once into a Regions object that stats, class_counts and the overlay share. The
// counts of regions on an array go through the batch library's RegionCounter and come
// back as the cells of the batch table, so they are the batch tool's values.
#include "regions_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrays_binding.h"
#include "batch_binding.h"
#include "chromvale/batch/overlay.h"
#include "chromvale/batch/region_counter.h"
#include "chromvale/batch/region_files.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"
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

// The columns class_counts gives with regions, from the batch table's own.
bool counted_column(const std::string& name, const regions::RegionSet& set) {
  if (name == "region" || name == "pixels" || name == "outside_pixels") return true;
  if (name.ends_with("_count") && name != "transparent_count") return true;
  return std::find(set.field_names().begin(), set.field_names().end(), name) !=
             set.field_names().end() ||
         name.starts_with("field_");
}

// Counts each region of an array on one pass per thread: every thread scans its own bands
// with a counter of its own, and the tallies are added up.
py::tuple class_counts_regions(const py::array& image, bool bgr, const SharedRegions& set,
                               int threads) {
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
      if (!counter) continue;
      const std::vector<batch::RegionTally> part = counter->finish();
      for (std::size_t i = 0; i < part.size(); ++i) {
        batch::RegionTally& t = result.regions[i];
        for (std::size_t k = 0; k < t.counts.size(); ++k) t.counts[k] += part[i].counts[k];
        t.pixels += part[i].pixels;
      }
    }
    for (std::size_t i = 0; i < set->size(); ++i) {
      result.regions[i].outside_pixels =
          set->total_pixels(i, layout.width, layout.height) - result.regions[i].pixels;
    }
  }
  const batch::Table table({.regions = set.get()});
  std::vector<std::size_t> keep;
  std::vector<std::string> names;
  const std::vector<std::string> all = table.names();
  for (std::size_t c = 0; c < all.size(); ++c) {
    if (counted_column(all[c], *set)) {
      keep.push_back(c);
      names.push_back(all[c]);
    }
  }
  py::list rows;
  for (std::size_t k = 0; k < table.row_count(result); ++k) {
    const std::vector<batch::Cell> cells = table.cells(table.row(result, k));
    py::list row;
    for (const std::size_t c : keep) row.append(cell_value(cells[c]));
    rows.append(std::move(row));
  }
  return py::make_tuple(names, column_kinds(table, names), rows);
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
                                        const SharedRegions& set, const std::string& view,
                                        int max_side) {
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
      .def_property_readonly("field_names", &regions::RegionSet::field_names);
  m.def(
      "read_regions",
      [](const std::filesystem::path& path) {
        return load([&] { return batch::read_regions_file(path); });
      },
      py::arg("path"));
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
