// SPDX-License-Identifier: MIT
#include "picture_reader.h"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>

#include "chromvale/pictures.h"
#include "chromvale/pixel_rows.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

// The picture as red, green, blue rows. A failure leaves as the reader's Error, which the
// module turns into PictureError.
py::array_t<std::uint8_t> read(const std::filesystem::path& path) {
  Image24 picture;
  {
    const py::gil_scoped_release release;
    pictures::read(path, picture);
  }
  const int width = picture.width();
  const int height = picture.height();
  py::array_t<std::uint8_t> out({height, width, 3});
  std::uint8_t* const dst = out.mutable_data();
  {
    const py::gil_scoped_release release;
    const ConstPixelRows rows = std::as_const(picture).rows();
    for (int y = 0; y < height; ++y) {
      copy_swapping_red_blue(rows.row(y), dst + static_cast<std::ptrdiff_t>(y) * width * 3, width);
    }
  }
  return out;
}

}  // namespace

void bind_reader(py::module_& m) {
  m.def("read", &read, py::arg("path"));
}

}  // namespace chromvale::python
