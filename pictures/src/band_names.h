// SPDX-License-Identifier: MIT
// What a picture's bands are called and which make its 8-bit levels. A band's name comes
// from the file, in this order: its description, read as a symbol where it names one
// ("Blue", "NIR", "Red edge": B, G, R, RE, N) and kept as written otherwise; its centre
// wavelength, as the nearest of B 480, G 560, R 670, RE 717 and N 842 nm within 20 nm; its
// colour interpretation (red, green, blue; grey for the one grey band of a picture; alpha);
// else bandK for the K-th band, from 1. A name a band before it took goes to bandK too, so
// that every name is one band's. Names given by the caller (--bands) replace those of the
// bands other than alpha, in the file's order.
//
// The levels come from the bands named R, G and B (any case), or, without them, from a
// band named grey; from bands of unsigned samples of up to 16 bits only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/geo/raster.h"
#include "chromvale/pictures.h"

namespace chromvale::pictures::detail {

struct NamedBands {
  std::vector<BandInfo> bands;
  // The places of the bands the levels come from: red, green, blue, or grey alone; -1 for
  // none. The alpha band's place, or -1.
  int red = -1;
  int green = -1;
  int blue = -1;
  int grey = -1;
  int alpha = -1;
  [[nodiscard]] bool colour() const { return red >= 0 || grey >= 0; }
};

// The symbol a description names ("B", "G", "R", "RE", "N"), or nothing.
std::optional<std::string> symbol_of_description(std::string_view description);
// The symbol of the nearest of B 480, G 560, R 670, RE 717 and N 842 nm, within 20 nm.
std::optional<std::string> symbol_of_wavelength(double nanometres);

// The bands of a raster read through GDAL, named, with the caller's names where given;
// throws an Error of kind Unsupported when their count is not that of the bands other than
// alpha.
NamedBands name_bands(const std::vector<geo::RasterBand>& bands,
                      const std::vector<std::string>& given);

// The caller's names over the bands of a picture of 8-bit levels (R, G, B or grey, and
// alpha), as name_bands() takes them.
void rename_bands(std::vector<BandInfo>& bands, const std::vector<std::string>& given);

// The bands of a picture of 8-bit levels: R, G, B (or grey), then alpha.
std::vector<BandInfo> level_bands(bool grey, bool alpha);

}  // namespace chromvale::pictures::detail
