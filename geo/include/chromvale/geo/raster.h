// SPDX-License-Identifier: MIT
// Rasters through GDAL's GeoTIFF driver: many-band and non-8-bit TIFFs and GeoTIFFs
// (cloud-optimised ones included), their bands' sample types, descriptions, colour
// interpretations, wavelengths and nodata values, their mask, and their samples read
// as stored, a band of rows at a time.
//
// A stranger's file is opened with the GeoTIFF driver only, and never by its name: GDAL
// reads it through the descriptor the caller opened, so that no path is ever taken for a
// GDAL virtual file or a connection string, and the file read is the one the caller
// looked into. The files GDAL reads beside it come from its own folder, by name, and
// only these: the mask (NAME.msk, itself a TIFF), the .aux.xml and world files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chromvale/sample_planes.h"

namespace chromvale::geo {

// What a band is, as GDAL reads it from the file.
enum class ColourInterp { Undefined, Grey, Red, Green, Blue, Alpha, Palette, Other };

struct RasterBand {
  SampleType type = SampleType::U8;
  int bits = 8;  // significant bits of an integer sample (TIFF's BitsPerSample, NBITS)
  ColourInterp colour = ColourInterp::Undefined;
  std::string description;                // GDAL's band description, as written
  std::optional<double> wavelength_nm{};  // the band's centre wavelength, where the file gives one
  std::optional<double> nodata{};
};

struct RasterLayout {
  int width = 0;
  int height = 0;
  // The blocks the file is stored in: tiles, or strips as wide as the raster.
  int block_width = 0;
  int block_height = 0;
  bool tiled = false;
  std::vector<RasterBand> bands;
  // A mask shared by every band: an internal mask or NAME.msk (not alpha, not nodata).
  bool mask = false;
  int pages = 1;  // the file's images other than its overviews and masks
};

// The columns [x0, x1) of the rows [y0, y1).
struct Window {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

class Raster {
 public:
  // Opens the file that fd holds open (read only; kept open by the caller while this
  // lives); path names it for its folder and the files beside it. Throws Failure:
  // Unreadable with GDAL's words when the GeoTIFF driver does not read it, TooLarge for
  // sizes past int arithmetic.
  Raster(int fd, const std::filesystem::path& path);
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;
  ~Raster();

  [[nodiscard]] const RasterLayout& layout() const;

  // The samples of the columns [x0, x1) of the rows [y0, y1) of the bands listed (their
  // places, from 0), as stored: the k-th listed band's row y at into + k * band_bytes +
  // (y - y0) * row_bytes, its samples packed. Every band of a GeoTIFF has the one sample
  // type. Throws Failure (Unreadable).
  void read(const Window& window, std::span<const int> bands, std::byte* into,
            std::ptrdiff_t row_bytes, std::ptrdiff_t band_bytes);
  // The same window of the mask (layout().mask): 0 where there is no data, else not 0.
  void read_mask(const Window& window, std::uint8_t* into, std::ptrdiff_t row_bytes);
  // Lets GDAL drop the blocks it has decoded, so that what it holds stays within one row
  // of blocks: called after each band of rows.
  void drop_blocks();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace chromvale::geo
