// SPDX-License-Identifier: MIT
// A raster's bands as GDAL's GeoTIFF driver reads them, and its samples by RasterIO over a
// window of every band at once, in the type they are stored in. GDAL keeps the blocks it
// decodes in its block cache; drop_blocks() lets them go after each band of rows, so that
// a reader holds one row of blocks at a time whatever GDAL's cache may hold.
#include "chromvale/geo/raster.h"

#include <cpl_string.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "chromvale/geo/failure.h"
#include "descriptor_files.h"
#include "gdal_start.h"

namespace chromvale::geo {
namespace {

ColourInterp colour_of(GDALColorInterp c) {
  switch (c) {
    case GCI_Undefined:
      return ColourInterp::Undefined;
    case GCI_GrayIndex:
      return ColourInterp::Grey;
    case GCI_RedBand:
      return ColourInterp::Red;
    case GCI_GreenBand:
      return ColourInterp::Green;
    case GCI_BlueBand:
      return ColourInterp::Blue;
    case GCI_AlphaBand:
      return ColourInterp::Alpha;
    case GCI_PaletteIndex:
      return ColourInterp::Palette;
    default:
      return ColourInterp::Other;
  }
}

// The sample type of a band; GDAL 3.6 gives signed bytes as Byte with PIXELTYPE=SIGNEDBYTE.
SampleType type_of(GDALRasterBand& band) {
  switch (band.GetRasterDataType()) {
    case GDT_Byte: {
      const char* pixel = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
      return pixel != nullptr && std::string_view(pixel) == "SIGNEDBYTE" ? SampleType::I8
                                                                         : SampleType::U8;
    }
    case GDT_UInt16:
      return SampleType::U16;
    case GDT_Int16:
      return SampleType::I16;
    case GDT_UInt32:
      return SampleType::U32;
    case GDT_Int32:
      return SampleType::I32;
    case GDT_Float32:
      return SampleType::F32;
    case GDT_Float64:
      return SampleType::F64;
    default:
      throw Failure(Problem::SampleType, GDALGetDataTypeName(band.GetRasterDataType()));
  }
}

// Turns a SampleType back into the GDAL type it is read as. U8 and I8 both read as GDT_Byte, the
// type GDAL stores both in, so RasterIO copies signed bytes over unconverted.
GDALDataType gdal_type(SampleType type) {
  switch (type) {
    case SampleType::U8:
    case SampleType::I8:
      return GDT_Byte;
    case SampleType::U16:
      return GDT_UInt16;
    case SampleType::I16:
      return GDT_Int16;
    case SampleType::U32:
      return GDT_UInt32;
    case SampleType::I32:
      return GDT_Int32;
    case SampleType::F32:
      return GDT_Float32;
    case SampleType::F64:
      return GDT_Float64;
  }
  // Reached only when type holds a value outside the enumerators, since the switch has a case for
  // each of them.
  return GDT_Byte;
}

// A number in a metadata value ("842", "0.842", "842 nm"), if it starts with one.
std::optional<double> number_in(const char* text) {
  // A null item and text that does not begin with a number both give no value.
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so "842 nm" gives 842. end == text means no
  // number was read at all.
  const double v = std::strtod(text, &end);
  // Zero, negative, infinite and NaN values are refused.
  if (end == text || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// Compares part with text at every start position, a byte at a time after tolower. An empty part
// matches at once. Example: "CENTRAL_WAVELENGTH_UM" holds "_um" at its last three characters.
bool contains_no_case(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < part.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(text[i + k])) ==
             std::tolower(static_cast<unsigned char>(part[k]));
    }
    if (same) return true;
  }
  return false;
}

// The band's centre wavelength in nanometres from its metadata, in the default or the
// IMAGERY domain: an item named like CENTRAL_WAVELENGTH_UM or WAVELENGTH (with
// wavelength_units where the file gives them). Micrometres are told by the item's name or
// units, else by the size of the number (below 100: micrometres).
std::optional<double> wavelength_of(GDALRasterBand& band) {
  // The default domain is searched before IMAGERY, and the first wavelength item that parses ends
  // the search.
  for (const char* domain : {"", "IMAGERY"}) {
    char** const items = band.GetMetadata(domain);
    // The units are looked up in each domain on its own, so a wavelength_units in one domain never
    // decides the unit of an item in the other.
    const char* units = CSLFetchNameValue(items, "wavelength_units");
    for (char** item = items; item != nullptr && *item != nullptr; ++item) {
      char* key = nullptr;
      // Splits "KEY=VALUE" into a newly allocated key and a pointer into the item for the value.
      // The key is copied into name and freed at once.
      const char* value = CPLParseNameValue(*item, &key);
      const std::string name(key != nullptr ? key : "");
      CPLFree(key);
      // Items naming units, fwhm or width describe the band's unit or spread, not its centre, so
      // they are skipped even though their names hold "wavelength".
      const bool is_wavelength =
          contains_no_case(name, "wavelength") && !contains_no_case(name, "units") &&
          !contains_no_case(name, "fwhm") && !contains_no_case(name, "width");
      const std::optional<double> v = is_wavelength ? number_in(value) : std::nullopt;
      if (!v) continue;
      // CENTRAL_WAVELENGTH_UM=0.842 is in micrometres by its name: 842 nm. WAVELENGTH=0.842 with
      // no units is below 100: 842 nm. WAVELENGTH=842 with no units is kept as 842. A name with
      // _nm, or units naming neither micro nor um, keeps the number as nanometres.
      const bool micro = contains_no_case(name, "_um") ||
                         (units != nullptr &&
                          (contains_no_case(units, "micro") || contains_no_case(units, "um"))) ||
                         (!contains_no_case(name, "_nm") && units == nullptr && *v < 100);
      return micro ? *v * 1000 : *v;
    }
  }
  return std::nullopt;
}

int bits_of(GDALRasterBand& band, SampleType type) {
  const char* nbits = band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
  // atoi gives 0 for text that is not a number.
  const int bits = nbits != nullptr ? std::atoi(nbits) : 0;
  // Only a width below the storage type's full width is kept, e.g. NBITS 12 in a U16 band. A
  // missing, zero, negative or too large NBITS gives the full width: 16 for U16.
  return bits > 0 && bits < sample_bytes(type) * 8 ? bits : sample_bytes(type) * 8;
}

int pages_of(GDALDataset& dataset) {
  // GDAL lists each subdataset as two items, its _NAME and its _DESC, so the pages are half the
  // items. A file without subdatasets counts as one page.
  const int items = CSLCount(dataset.GetMetadata("SUBDATASETS"));
  return items >= 2 ? items / 2 : 1;
}

}  // namespace

// The open dataset, the layout read from it once in the constructor, and the sample type every
// read() and read_mask() call uses.
struct Raster::State {
  State(int fd, const std::filesystem::path& path) : dataset(fd, path) {}
  detail::DescriptorDataset dataset;
  RasterLayout layout;
  SampleType type = SampleType::U8;
};

Raster::Raster(int fd, const std::filesystem::path& path) {
  // Kept for the whole constructor so that a failed open can throw with messages.last().
  const detail::GdalMessages messages;
  state_ = std::make_unique<State>(fd, path);
  GDALDataset* const ds = state_->dataset.get();
  if (ds == nullptr) throw Failure(Problem::Unreadable, messages.last());
  RasterLayout& l = state_->layout;
  l.width = ds->GetRasterXSize();
  l.height = ds->GetRasterYSize();
  const int count = ds->GetRasterCount();
  // Both checks come before the loop, so l.bands always has a first band for front() below.
  if (count < 1) throw Failure(Problem::Unreadable, "the file has no bands");
  if (l.width <= 0 || l.height <= 0) throw Failure(Problem::Unreadable, "a raster of no size");
  // GDAL numbers bands from 1.
  for (int b = 1; b <= count; ++b) {
    GDALRasterBand& band = *ds->GetRasterBand(b);
    RasterBand out;
    out.type = type_of(band);
    out.bits = bits_of(band, out.type);
    out.colour = colour_of(band.GetColorInterpretation());
    out.description = band.GetDescription() != nullptr ? band.GetDescription() : "";
    out.wavelength_nm = wavelength_of(band);
    int has_nodata = 0;
    const double nodata = band.GetNoDataValue(&has_nodata);
    // A nodata value of NaN leaves out.nodata empty.
    if (has_nodata != 0 && !std::isnan(nodata)) out.nodata = nodata;
    l.bands.push_back(std::move(out));
  }
  // The first band's type is the buffer type read() passes for every band, so GDAL converts any
  // band stored in another type into it.
  state_->type = l.bands.front().type;
  GDALRasterBand& first = *ds->GetRasterBand(1);
  // The block size of band 1 stands for every band.
  first.GetBlockSize(&l.block_width, &l.block_height);
  if (l.block_width <= 0 || l.block_height <= 0) {
    throw Failure(Problem::Unreadable, "blocks of no size");
  }
  // A striped file's blocks are as wide as the raster. Blocks 512 wide in a raster 10000 wide make
  // it tiled.
  l.tiled = l.block_width < l.width;
  // True only when band 1's mask flags are exactly GMF_PER_DATASET: one mask shared by every band.
  l.mask = first.GetMaskFlags() == GMF_PER_DATASET;
  l.pages = pages_of(*ds);
}

Raster::~Raster() = default;

const RasterLayout& Raster::layout() const {
  return state_->layout;
}

// Reads the columns [x0, x1) of rows [y0, y1) at full resolution, since the buffer size equals the
// window size. Bands are numbered from 0 here and turned to GDAL's 1-based numbers below. Pixels
// are packed, rows are row_bytes apart and bands band_bytes apart. Example: a 256 by 128 window of
// two U16 bands, with row_bytes 512 and band_bytes 65536, fills one plane after the other.
void Raster::read(const Window& w, std::span<const int> bands, std::byte* into,
                  std::ptrdiff_t row_bytes, std::ptrdiff_t band_bytes) {
  const detail::GdalMessages messages;
  const int width = w.x1 - w.x0;
  const int rows = w.y1 - w.y0;
  std::vector<int> band_map;
  for (const int b : bands) band_map.push_back(b + 1);
  const GDALDataType type = gdal_type(state_->type);
  const CPLErr result = state_->dataset->RasterIO(
      GF_Read, w.x0, w.y0, width, rows, into, width, rows, type, static_cast<int>(band_map.size()),
      band_map.data(), GDALGetDataTypeSizeBytes(type), row_bytes, band_bytes, nullptr);
  if (result != CE_None) throw Failure(Problem::Unreadable, messages.last());
}

void Raster::read_mask(const Window& w, std::uint8_t* into, std::ptrdiff_t row_bytes) {
  const detail::GdalMessages messages;
  const int width = w.x1 - w.x0;
  const int rows = w.y1 - w.y0;
  // Band 1's mask band is read whatever its flags; 0 marks a pixel without data.
  GDALRasterBand* const mask = state_->dataset->GetRasterBand(1)->GetMaskBand();
  if (mask == nullptr || mask->RasterIO(GF_Read, w.x0, w.y0, width, rows, into, width, rows,
                                        GDT_Byte, 1, row_bytes, nullptr) != CE_None) {
    throw Failure(Problem::Unreadable, messages.last());
  }
}

// Drops the cached blocks of the dataset's bands. The mask band is flushed as well only when the
// layout has a shared mask. The results of flushing are not checked.
void Raster::drop_blocks() {
  const detail::GdalMessages quiet;
  state_->dataset->FlushCache(false);
  if (GDALRasterBand* const mask = state_->dataset->GetRasterBand(1)->GetMaskBand()) {
    if (state_->layout.mask) static_cast<void>(mask->FlushCache(false));
  }
}

}  // namespace chromvale::geo
