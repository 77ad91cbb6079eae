// SPDX-License-Identifier: MIT
// card(path, model) reads the picture as every reader of the module does, looks for its
// card and fits the model, all with the GIL released, and hands back card --json's object
// as text (the package builds the data frame from it), or the reason there is no card.
#include "card_binding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "chromvale/batch/card_reading.h"
#include "chromvale/message.h"
#include "chromvale/pictures.h"

namespace py = pybind11;

namespace chromvale::python {

void bind_card(py::module_& m) {
  m.def(
      "card",
      [](const std::filesystem::path& path, const std::string& model_name) {
        const std::optional<card::Model> model = card::model_by_name(model_name);
        if (!model) {
          throw std::invalid_argument("correction must be '3x3', 'affine' or 'polynomial', not '" +
                                      model_name + "'");
        }
        batch::CardOutcome outcome;
        {
          const py::gil_scoped_release release;
          Image24 picture;
          pictures::read(path, picture);
          outcome = batch::read_card(utf8(path), std::as_const(picture).rows(), *model);
        }
        if (!outcome.reading) return std::pair<bool, std::string>(false, outcome.reason);
        return std::pair<bool, std::string>(true, batch::card_json(*outcome.reading));
      },
      py::arg("path"), py::arg("model"),
      "(True, card --json's object as text), or (False, why no card was found).");
}

}  // namespace chromvale::python
