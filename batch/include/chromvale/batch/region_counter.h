// SPDX-License-Identifier: MIT
// Counting the classes of every region of one picture as its bands go by. Each band's rows
// become the regions' spans (the regions' own rule says which pixels are whose), and each
// span is counted on the class-count kernels into its region's tally (and with a Canopeo
// rule, added to its region's tally of the field's measures), so one pass over the
// picture serves every region, however many there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chromvale/batch/table.h"
#include "chromvale/class_counts.h"
#include "chromvale/indices.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/regions.h"
#include "chromvale/sample_planes.h"

namespace chromvale::batch {

// Adds the tallies of another part of one picture (a band or window counted apart) to
// these, region by region; the histograms too where both have them.
void add_tallies(std::vector<RegionTally>& total, const std::vector<RegionTally>& part);
// Once every part is in: each region's pixels off a picture of this size, and its area.
void complete_tallies(std::vector<RegionTally>& tallies, const regions::RegionSet& set, int width,
                      int height);

class RegionCounter {
 public:
  // The picture must fit the regions (RegionSet::misfit gives nothing). With a rule
  // (which must outlive the counter), each region's field measures too.
  RegionCounter(const regions::RegionSet& set, int width, int height, bool histogram,
                views::CountOptions options = {}, const views::CanopeoRule* rule = nullptr);
  // The same for one window of the picture: the bands are rows of the window only
  // (x1 - x0 pixels wide, from x0), and the tallies are its share of each region's, to be
  // added up over the windows; their outside_pixels are left 0, and the field measures'
  // tallies are for index_tallies() to hand over, to be added up the same way.
  RegionCounter(const regions::RegionSet& set, int width, int height,
                const regions::PixelWindow& window, views::CountOptions options = {},
                const views::CanopeoRule* rule = nullptr);
  RegionCounter(const RegionCounter&) = delete;
  RegionCounter& operator=(const RegionCounter&) = delete;
  ~RegionCounter();

  // The next rows of the picture, from first_row down, bands in order. With alpha (width
  // bytes per row, alpha_stride apart), pixels whose alpha is 0 are left out of the counts
  // and counted as transparent; with a validity, pixels without data are left out and
  // counted as nodata (before alpha is looked at). Rows without pixels (a picture without
  // 8-bit levels) count the regions' pixels and nodata only.
  void add(const ConstPixelRows& rows, int first_row, const std::uint8_t* alpha = nullptr,
           std::ptrdiff_t alpha_stride = 0, const Validity& validity = {});

  // After the last band: every region's tally, its pixels off the picture and its area
  // included, and for the whole picture with a rule, its field measures.
  std::vector<RegionTally> finish();
  // With a rule: each region's tally of the field's measures so far, one per region.
  [[nodiscard]] const std::vector<views::IndexTally>& index_tallies() const {
    return index_tallies_;
  }

 private:
  void count_span(const std::uint8_t* pixels, const std::uint8_t* alpha, const std::uint8_t* valid,
                  int length, std::size_t region);

  const regions::RegionSet& set_;
  int width_;
  int height_;
  int x0_ = 0;  // the column of the bands' first pixel
  bool whole_ = true;
  views::CountOptions options_;
  const views::CanopeoRule* rule_;
  regions::Scanner scanner_;
  std::vector<RegionTally> tallies_;
  std::vector<views::IndexTally> index_tallies_;  // with a rule, one per region
  std::vector<regions::Span> spans_;
  std::vector<std::uint8_t> opaque_;
};

}  // namespace chromvale::batch
