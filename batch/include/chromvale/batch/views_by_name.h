// SPDX-License-Identifier: MIT
// The views of the Edit menu by the names the companion's command line uses, with the
// window's Japanese captions and the column stems of the stats table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "chromvale/views.h"

namespace chromvale::batch {

using views::ViewKind;

struct ViewName {
  std::string_view name;     // on the command line: "yellow-green"
  std::string_view column;   // in the stats table: "yellow_green"
  std::string_view caption;  // in the window's menu: "黄緑"
  ViewKind kind;
  int class_number;  // for ViewKind::HueClasses: 0 (all), 1..10, 11 (white)
};

// In menu order: all, the ten hue classes, white, saturation, lightness.
std::span<const ViewName> all_views();
std::optional<ViewName> view_by_name(std::string_view name);
// The view of class 1..11.
const ViewName& class_view(int class_number);

}  // namespace chromvale::batch
