// SPDX-License-Identifier: MIT
// What the regions tests share: a picture's coverage as the Scanner gives it, checked for
// the order and shape the Scanner promises, and pictures handed to the library by a fake
// reader that holds them in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chromvale/error.h"
#include "chromvale/regions.h"

namespace regions_test {

// For each region, for each pixel (row-major), whether the Scanner gave it to the region.
struct Coverage {
  int width = 0;
  int height = 0;
  std::vector<std::vector<char>> inside;  // [region][y * width + x]
  std::vector<std::int64_t> counts;       // pixels given to each region
};

// Scans rows 0, step, 2 * step, ... and checks that each row's spans are grouped by region
// in ascending order, each region's in increasing x, non-empty, disjoint and on the picture.
inline Coverage scan(const chromvale::regions::RegionSet& set, int width, int height,
                     int step = 1) {
  Coverage c{width, height, {}, std::vector<std::int64_t>(set.size(), 0)};
  c.inside.assign(set.size(), std::vector<char>(std::size_t(width) * std::size_t(height), 0));
  chromvale::regions::Scanner scanner(set, width, height);
  std::vector<chromvale::regions::Span> spans;
  for (int y = 0; y < height; y += step) {
    scanner.row(y, spans);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const chromvale::regions::Span& s = spans[i];
      EXPECT_LT(s.region, set.size());
      EXPECT_LE(0, s.begin);
      EXPECT_LT(s.begin, s.end);
      EXPECT_LE(s.end, width);
      if (i > 0) {
        const chromvale::regions::Span& p = spans[i - 1];
        EXPECT_TRUE(p.region < s.region || (p.region == s.region && p.end <= s.begin))
            << "row " << y << ": span " << i << " out of order";
      }
      if (s.region >= set.size()) continue;
      for (int x = std::max(s.begin, 0); x < std::min(s.end, width); ++x) {
        c.inside[s.region][std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
        ++c.counts[s.region];
      }
    }
  }
  return c;
}

// Pictures by path, as blue-green-red rows; any other path cannot be opened.
class FakePictures {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // width * height * 3
  };

  void add(const std::filesystem::path& path, Picture picture) {
    pictures_[path.string()] = std::move(picture);
  }
  // A picture whose pixels are grey levels (B = G = R).
  void add_grey(const std::filesystem::path& path, int width, const std::vector<int>& levels) {
    Picture p{width, static_cast<int>(levels.size()) / width, {}};
    for (const int v : levels) p.bgr.insert(p.bgr.end(), 3, static_cast<std::uint8_t>(v));
    add(path, std::move(p));
  }

  [[nodiscard]] chromvale::regions::RasterReader reader() {
    return [this](const std::filesystem::path& path, chromvale::regions::RasterRows& rows) {
      asked.push_back(path.string());
      const auto found = pictures_.find(path.string());
      if (found == pictures_.end()) {
        throw chromvale::Error(chromvale::ErrorKind::Open,
                               {"ファイルが見つかりません", "no such file"});
      }
      const Picture& p = found->second;
      rows.size(p.width, p.height);
      for (int y = 0; y < p.height; ++y) rows.row(y, &p.bgr[std::size_t(y) * p.width * 3]);
    };
  }

  std::vector<std::string> asked;

 private:
  std::map<std::string, Picture> pictures_;
};

inline chromvale::regions::RasterReader no_pictures() {
  return [](const std::filesystem::path&, chromvale::regions::RasterRows&) {
    throw chromvale::Error(chromvale::ErrorKind::Open, {"読めません", "no pictures here"});
  };
}

}  // namespace regions_test
