// SPDX-License-Identifier: MIT
// The array functions of chromvale._core: class counts, hue histograms, views and the
// colour measures of NumPy pictures and colours, on the window's kernels, with the GIL
// released while they run.
#include "arrays_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <string>
#include <vector>

#include "chromvale/batch/views_by_name.h"
#include "chromvale/class_counts.h"
#include "chromvale/colour.h"
#include "chromvale/views.h"
#include "image_bands.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

using U8Array = py::array_t<std::uint8_t, py::array::forcecast>;

}  // namespace

// Only the rank and the item size are checked here; the channel count of 3 or 4 and the dtype are
// left to the Python side. The layout points straight into the array's own buffer, so it is valid
// only while that array is alive.
ArrayLayout layout_of(const py::array& image, bool bgr) {
  if (image.ndim() != 3 || image.itemsize() != 1)
    throw py::value_error("expected (H, W, 3|4) uint8");
  // Each side is capped at INT32_MAX / 4, which is 536,870,911, so it fits the layout's int height
  // and width after the cast, and so does four times it.
  if (image.shape(0) > INT32_MAX / 4 || image.shape(1) > INT32_MAX / 4) {
    throw py::value_error("the picture is too large: at most 536,870,911 pixels a side");
  }
  // Strides are kept as NumPy reports them, in bytes per row, per pixel and per channel, rather
  // than being worked out from the shape.
  return {static_cast<const std::uint8_t*>(image.data()),
          static_cast<int>(image.shape(0)),
          static_cast<int>(image.shape(1)),
          image.strides(0),
          image.strides(1),
          image.strides(2),
          bgr};
}

namespace {

// Only the two exact, case-sensitive names are accepted; any other text, the empty one included,
// raises ValueError quoting it.
colour::Variant variant_of(const std::string& name) {
  if (name == "pass") return colour::Variant::Pass;
  if (name == "readout") return colour::Variant::Readout;
  throw py::value_error("variant must be \"pass\" or \"readout\", not \"" + name + "\"");
}

// Counts, and the histogram when hues is given, summed over the bands.
views::ClassCounts count_classes(const ArrayLayout& layout, int threads,
                                 views::HueHistogram* hues) {
  // One counts slot per thread, and one histogram per thread when hues is wanted, so each band
  // writes only the slot its thread index picks and the threads share no counter.
  const int used = band_threads(layout, threads);
  std::vector<views::ClassCounts> counts(static_cast<std::size_t>(used), views::ClassCounts{});
  // When hues is null this vector stays empty and the count-only kernel is used.
  std::vector<views::HueHistogram> histograms(hues ? static_cast<std::size_t>(used) : 0,
                                              views::HueHistogram{});
  for_each_band(layout, used, [&](int thread, int, ConstPixelRows rows, ChannelOrder order) {
    const auto t = static_cast<std::size_t>(thread);
    const views::CountOptions options{.order = order};
    const views::ClassCounts band = hues ? views::class_counts(rows, histograms[t], options)
                                         : views::class_counts(rows, options);
    // The band is added rather than assigned, so the slot stays right if one thread index is
    // handed several bands.
    for (std::size_t k = 0; k < band.size(); ++k) counts[t][k] += band[k];
  });
  // Per-thread slots are summed slot by slot; for example, class 0 counts of 10 and 5 on two
  // threads give 15.
  views::ClassCounts total{};
  for (const auto& c : counts) {
    for (std::size_t k = 0; k < c.size(); ++k) total[k] += c[k];
  }
  if (hues) {
    // The caller's histogram is zeroed before the per-thread sums go in, so nothing already in it
    // is counted.
    hues->fill(0);
    for (const auto& h : histograms) {
      for (std::size_t i = 0; i < h.size(); ++i) (*hues)[i] += h[i];
    }
  }
  return total;
}

// The layout is read with the GIL held because it reads the Python array; only the counting runs
// without the GIL. The result holds kClassSlots int64 counts.
py::array_t<std::int64_t> class_counts(const py::array& image, bool bgr, int threads) {
  const ArrayLayout layout = layout_of(image, bgr);
  views::ClassCounts counts;
  {
    // The release ends with this block, so the GIL is held again before the NumPy result is
    // created.
    const py::gil_scoped_release release;
    counts = count_classes(layout, threads, nullptr);
  }
  py::array_t<std::int64_t> out(views::kClassSlots);
  std::copy(counts.begin(), counts.end(), out.mutable_data());
  return out;
}

// This shares count_classes with class_counts but discards the class totals and returns kHueBins
// int64 bins.
py::array_t<std::int64_t> hue_histogram(const py::array& image, bool bgr, int threads) {
  const ArrayLayout layout = layout_of(image, bgr);
  views::HueHistogram hues{};
  {
    const py::gil_scoped_release release;
    count_classes(layout, threads, &hues);
  }
  py::array_t<std::int64_t> out(views::kHueBins);
  std::copy(hues.begin(), hues.end(), out.mutable_data());
  return out;
}

// The picture after the view of that name (the batch tool's view names).
py::array_t<std::uint8_t> render(const py::array& image, bool bgr, const std::string& view_name,
                                 int threads) {
  const ArrayLayout layout = layout_of(image, bgr);
  // An unknown view name raises ValueError before any output is allocated or the GIL is released.
  const std::optional<batch::ViewName> view = batch::view_by_name(view_name);
  if (!view) throw py::value_error("unknown view " + view_name);
  // The output is a new contiguous H×W grey array, so picture row y starts at grey + y * width.
  py::array_t<std::uint8_t> out({layout.height, layout.width});
  std::uint8_t* const grey = out.mutable_data();
  const std::ptrdiff_t width = layout.width;
  {
    const py::gil_scoped_release release;
    // Each band's pass is given one thread because for_each_writable_band already spreads the
    // bands over the threads.
    const views::PassOptions one_thread{.threads = 1};
    for_each_writable_band(layout, threads, [&](int y0, PixelRows rows) {
      views::view_pass(rows, view->kind, view->class_number, one_thread);
      // The pass writes the grey level into all three bytes; the first one is kept.
      for (int y = 0; y < rows.height; ++y) {
        const std::uint8_t* src = rows.row(y);
        // y0 is the band's first row in the picture; for example, row 2 of a band starting at row
        // 100 in a 640-wide picture lands at 102 * 640 = 65280.
        std::uint8_t* dst = grey + (y0 + y) * width;
        // The band's rows hold 3-byte pixels, so src[3 * x] is the first byte of pixel x.
        for (int x = 0; x < rows.width; ++x) dst[x] = src[3 * x];
      }
    });
  }
  return out;
}

// The channels are checked before the variant, so a bad channel is the error reported when both
// are bad. The result is (hue, saturation, luma).
py::tuple measure_one(int r, int g, int b, const std::string& variant) {
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
    throw py::value_error("channel values must be 0..255");
  }
  const colour::Measures m = colour::measure(r, g, b, variant_of(variant));
  return py::make_tuple(m.hue, m.saturation, m.luma);
}

// Colours as three equal-length 1-D int32 arrays of 0..255, checked by the caller.
py::tuple measure_many(const py::array_t<std::int32_t, py::array::c_style>& r,
                       const py::array_t<std::int32_t, py::array::c_style>& g,
                       const py::array_t<std::int32_t, py::array::c_style>& b,
                       const std::string& variant) {
  // The variant is checked first, then the lengths, then every value.
  const colour::Variant v = variant_of(variant);
  const py::ssize_t n = r.size();
  if (g.size() != n || b.size() != n) throw py::value_error("r, g and b differ in length");
  // The result arrays are allocated while the GIL is still held.
  py::array_t<std::int32_t> hue(n), sat(n), luma(n);
  const std::int32_t *pr = r.data(), *pg = g.data(), *pb = b.data();
  std::int32_t *ph = hue.mutable_data(), *ps = sat.mutable_data(), *pl = luma.mutable_data();
  // The measures index tables by channel value, so a value out of range must never reach them.
  const auto channel = [](std::int32_t value) { return value >= 0 && value <= 255; };
  // Every value is checked before any measure runs, so a bad entry raises ValueError with the GIL
  // held and no results returned.
  for (py::ssize_t i = 0; i < n; ++i) {
    if (!channel(pr[i]) || !channel(pg[i]) || !channel(pb[i])) {
      throw py::value_error("channel values must be 0..255");
    }
  }
  {
    // The loop reads and writes only raw buffers of arrays this call holds, and makes no Python
    // calls while the GIL is released.
    const py::gil_scoped_release release;
    for (py::ssize_t i = 0; i < n; ++i) {
      const colour::Measures m = colour::measure(pr[i], pg[i], pb[i], v);
      ph[i] = m.hue;
      ps[i] = m.saturation;
      pl[i] = m.luma;
    }
  }
  return py::make_tuple(hue, sat, luma);
}

}  // namespace

// The Python names differ from the C++ ones in places: measure_one is exposed as "measure".
// occupancy_percent is bound straight from the views library.
void bind_arrays(py::module_& m) {
  m.def("class_counts", &class_counts, py::arg("image"), py::arg("bgr"), py::arg("threads"));
  m.def("hue_histogram", &hue_histogram, py::arg("image"), py::arg("bgr"), py::arg("threads"));
  m.def("render", &render, py::arg("image"), py::arg("bgr"), py::arg("view"), py::arg("threads"));
  m.def("measure", &measure_one, py::arg("r"), py::arg("g"), py::arg("b"), py::arg("variant"));
  m.def("measure_many", &measure_many, py::arg("r"), py::arg("g"), py::arg("b"),
        py::arg("variant"));
  m.def("occupancy_percent", &views::occupancy_percent, py::arg("count"), py::arg("pixels"));
}

}  // namespace chromvale::python
