// SPDX-License-Identifier: MIT
#include "picture_reader.h"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string>

#include "chromvale/pictures.h"
#include "chromvale/pixel_rows.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

// Why a picture could not be read, in the words the module's PictureError carries.
struct ReadFailure {
  std::string kind;
  std::string english;
  std::string japanese;
};

// The one place that knows which reader is behind read(): the picture in BGR rows.
Image24 read_picture(const std::filesystem::path& path) {
  Image24 picture;
  try {
    pictures::read(path, picture);
  } catch (const pictures::Error& e) {
    throw ReadFailure{std::string(e.kind_name()), std::string(e.english()), e.what()};
  }
  return picture;
}

py::array_t<std::uint8_t> read(const std::filesystem::path& path) {
  Image24 picture;
  ReadFailure failure;
  bool failed = false;
  {
    const py::gil_scoped_release release;
    try {
      picture = read_picture(path);
    } catch (ReadFailure& f) {
      failure = std::move(f);
      failed = true;
    }
  }
  if (failed) {
    const py::object error =
        py::module_::import("chromvale")
            .attr("PictureError")(failure.english, py::arg("kind") = failure.kind,
                                  py::arg("japanese") = failure.japanese);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  const int width = picture.width();
  const int height = picture.height();
  py::array_t<std::uint8_t> out({height, width, 3});
  std::uint8_t* const dst = out.mutable_data();
  {
    const py::gil_scoped_release release;
    const ConstPixelRows rows = std::as_const(picture).rows();
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* src = rows.row(y);
      std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * width * 3;
      for (int x = 0; x < width; ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
    }
  }
  return out;
}

}  // namespace

void bind_reader(py::module_& m) {
  m.def("read", &read, py::arg("path"));
}

}  // namespace chromvale::python
