// Sorting every pixel into its class in one pass. The measures come from the pass tables
// and the thresholds from the membership test itself, so a pixel lands in class k exactly
// when hue_pass(rows, k) turns it white.
#include <array>
#include <cstdint>

#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"
#include "chromvale/stats.h"

namespace chromvale::views {
namespace {

using colour::PassTables;

// The hue class of each whole-degree hue, read off the membership test once, for a
// pixel that passes its saturation and luma thresholds.
class HueClassTable {
 public:
  static const HueClassTable& get() {
    static const HueClassTable table;
    return table;
  }
  [[nodiscard]] int operator[](int hue) const { return classes_[static_cast<std::size_t>(hue)]; }

 private:
  HueClassTable() {
    for (int hue = 0; hue < kHueBins; ++hue) {
      for (int k = colour::kFirstHueClass; k <= colour::kLastHueClass; ++k) {
        if (colour::Hue_con(hue, colour::kMemberMinSaturation, k, colour::kMemberMinLuma) == 255) {
          classes_[static_cast<std::size_t>(hue)] = static_cast<std::uint8_t>(k);
        }
      }
    }
  }
  std::array<std::uint8_t, kHueBins> classes_{};
};

template <bool with_hues>
ClassCounts count_rows(const PixelRows& rows, HueHistogram* hues) {
  const PassTables& tables = PassTables::get();
  const HueClassTable& classes = HueClassTable::get();
  ClassCounts counts{};
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    for (int x = 0; x < rows.width; ++x, p += 3) {
      const int b = p[0];
      const int g = p[1];
      const int r = p[2];
      const int luma = colour::pass_luma(r, g, b);
      const int sat = tables.saturation(colour::Max(r, g, b), colour::Min(r, g, b));
      int k = kNoClass;
      if (luma >= colour::kMemberMinLuma) {
        if (sat >= colour::kMemberMinSaturation) {
          const int hue = tables.hue(r, g, b);
          k = classes[hue];
          if constexpr (with_hues) ++(*hues)[static_cast<std::size_t>(hue)];
        } else if (colour::Hue_con(luma, sat, colour::kWhiteClass, luma) == 255) {
          k = colour::kWhiteClass;
        }
      }
      ++counts[static_cast<std::size_t>(k)];
    }
  }
  return counts;
}

}  // namespace

int pixel_class(int r, int g, int b) {
  const colour::Measures m = colour::measure(r, g, b, colour::Variant::Pass);
  if (m.luma < colour::kMemberMinLuma) return kNoClass;
  if (m.saturation >= colour::kMemberMinSaturation) return HueClassTable::get()[m.hue];
  return colour::Hue_con(m.luma, m.saturation, colour::kWhiteClass, m.luma) == 255
             ? colour::kWhiteClass
             : kNoClass;
}

ClassCounts class_counts(const PixelRows& rows) {
  if (rows.empty()) return {};
  return count_rows<false>(rows, nullptr);
}

ClassCounts class_counts(const PixelRows& rows, HueHistogram& hues) {
  if (rows.empty()) return {};
  return count_rows<true>(rows, &hues);
}

}  // namespace chromvale::views
