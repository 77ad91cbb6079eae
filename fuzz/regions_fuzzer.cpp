// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the regions file reader, then scans what it read. Masks and
// label pictures come from a reader that holds a few tiny pictures: a name with an "x" in
// it cannot be read, one with a "c" is in colour, one with a "w" is wider than the rest.
// A crash, hang, leak or undefined behaviour is a finding; so is a refusal that says
// nothing, or spans out of the order and bounds the Scanner promises, or more pixels on
// the picture than the region holds in all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/error.h"
#include "chromvale/regions.h"

namespace {

namespace cr = chromvale::regions;

constexpr int kHeight = 3;

void read_raster(const std::filesystem::path& path, cr::RasterRows& rows) {
  const std::string name = path.filename().string();
  if (name.find('x') != std::string::npos) {
    throw chromvale::Error(chromvale::ErrorKind::Open, {"開けません", "cannot open"});
  }
  const bool colour = name.find('c') != std::string::npos;
  const int width = name.find('w') != std::string::npos ? 5 : 4;
  rows.size(width, kHeight);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto grey =
          static_cast<std::uint8_t>((x * 7 + y * 3 + static_cast<int>(name.size())) % 4);
      row[3 * x] = grey;
      row[3 * x + 1] = grey;
      row[3 * x + 2] = colour && x == y ? 200 : grey;
    }
    rows.row(y, row.data());
  }
}

void check_spans(const cr::RegionSet& set, int width, int height) {
  cr::Scanner scanner(set, width, height);
  std::vector<cr::Span> spans;
  std::vector<std::int64_t> seen(set.size(), 0);
  for (int y = 0; y < height; ++y) {
    scanner.row(y, spans);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const cr::Span& s = spans[i];
      if (s.region >= set.size() || s.begin < 0 || s.begin >= s.end || s.end > width) std::abort();
      if (i > 0 && spans[i - 1].region > s.region) std::abort();
      if (i > 0 && spans[i - 1].region == s.region && spans[i - 1].end >= s.begin) std::abort();
      seen[s.region] += s.end - s.begin;
    }
  }
  for (std::size_t r = 0; r < set.size(); ++r) {
    if (seen[r] > set.total_pixels(r, width, height)) std::abort();
  }
}

void check_set(const cr::RegionSet& set) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set.region(i).fields.size() != set.field_names().size()) std::abort();
    if (set.total_pixels(i, 4, kHeight) < 0) std::abort();
  }
  // A picture of the rasters' size when there are any, and then one they do not fit.
  const int width = set.misfit(4, kHeight) ? 5 : 4;
  check_spans(set, width, kHeight);
  const std::optional<chromvale::Message> misfit = set.misfit(7, 7);
  if (misfit && misfit->english.empty()) std::abort();
  if (!misfit) check_spans(set, 7, 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    check_set(cr::parse_regions(text, "plots", read_raster));
  } catch (const cr::Error& e) {
    if (e.what()[0] == '\0' || e.english().empty()) std::abort();
  }
  return 0;
}
