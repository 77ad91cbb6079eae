// SPDX-License-Identifier: MIT
// The label texts. Numbers are plain decimal: a minus sign for negatives, no padding, no
// grouping, whatever the locale.
#include <string>

#include "chromvale/views.h"

namespace chromvale::views {

std::string occupancy_text(int percent) {
  return "指定色画素の割合:" + std::to_string(percent) + "％";
}

std::string hsl_text(int x, int y, const colour::Measures& readout) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")=H:" + std::to_string(readout.hue) +
         "L:" + std::to_string(readout.luma) + "S:" + std::to_string(readout.saturation);
}

std::string rgb_text(int x, int y, int r, int g, int b) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")=R:" + std::to_string(r) +
         "G:" + std::to_string(g) + "B:" + std::to_string(b);
}

}  // namespace chromvale::views
