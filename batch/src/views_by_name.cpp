// SPDX-License-Identifier: MIT
#include "chromvale/batch/views_by_name.h"

#include <array>

#include "chromvale/colour.h"

namespace chromvale::batch {
namespace {

// class_view indexes this array directly by class number, so each hue class must sit at the index
// equal to its number: red (1) at index 1, through red-purple (10) at index 10.
constexpr std::array<ViewName, 14> kViews{{
    {"all", "all", "全て表示", ViewKind::HueClasses, colour::kAllClasses},
    {"red", "red", "赤", ViewKind::HueClasses, 1},
    {"orange", "orange", "オレンジ", ViewKind::HueClasses, 2},
    {"yellow", "yellow", "黄", ViewKind::HueClasses, 3},
    {"yellow-green", "yellow_green", "黄緑", ViewKind::HueClasses, 4},
    {"green", "green", "緑", ViewKind::HueClasses, 5},
    {"blue-green", "blue_green", "青緑", ViewKind::HueClasses, 6},
    {"blue", "blue", "青", ViewKind::HueClasses, 7},
    {"blue-violet", "blue_violet", "青紫", ViewKind::HueClasses, 8},
    {"purple", "purple", "紫", ViewKind::HueClasses, 9},
    {"red-purple", "red_purple", "赤紫", ViewKind::HueClasses, 10},
    {"white", "white", "白", ViewKind::HueClasses, colour::kWhiteClass},
    {"saturation", "saturation", "彩度表示", ViewKind::Saturation, 0},
    {"lightness", "lightness", "明度表示", ViewKind::Lightness, 0},
}};

// Checks that white's position matches its class number, so class_view(colour::kWhiteClass)
// returns the white entry.
static_assert(kViews[colour::kWhiteClass].class_number == colour::kWhiteClass);

}  // namespace

std::span<const ViewName> all_views() {
  return kViews;
}

// A linear scan that compares only each entry's name field and returns a copy of the first match.
std::optional<ViewName> view_by_name(std::string_view name) {
  for (const ViewName& v : kViews) {
    if (v.name == name) return v;
  }
  return std::nullopt;
}

// The class number must lie within the table's 14 entries; nothing checks it here.
const ViewName& class_view(int class_number) {
  return kViews[static_cast<std::size_t>(class_number)];
}

}  // namespace chromvale::batch
