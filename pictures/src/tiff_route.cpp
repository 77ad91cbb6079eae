// SPDX-License-Identifier: MIT
// The colour model is checked first (a LogLuv page's signed samples are its encoding, not
// its kind), then the sample format, then the layout against what libvips reads and its
// limits on sizes.
#include "tiff_route.h"

#include <tiff.h>

#include <cstdint>
#include <string>

#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// libvips' own limits on a page, past which it refuses the file.
constexpr std::uint32_t kVipsMostTileSide = 10000;
constexpr std::uint64_t kVipsMostTileBytes = 100'000'000;
constexpr std::uint32_t kVipsMostSide = 10'000'000;

// Bit widths that libvips unpacks for grey and palette pictures; colour needs whole bytes.
bool vips_reads_bits(const TiffLayout& l) {
  if (grey_model(l) || l.photometric == PHOTOMETRIC_PALETTE) {
    return l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16;
  }
  return l.bits == 8 || l.bits == 16;
}

// Whether the page is past one of libvips' limits on sizes.
bool past_vips_limits(const TiffLayout& l) {
  if (l.width >= kVipsMostSide || l.height >= kVipsMostSide) return true;
  return l.tiled && (l.block_width > kVipsMostTileSide || l.block_height > kVipsMostTileSide ||
                     l.block_bytes > kVipsMostTileBytes || l.row_bytes > kVipsMostTileBytes);
}

// Refuses the sample formats no reader here reads, by name.
void check_sample_format(const TiffLayout& l) {
  const std::string bits = std::to_string(l.bits);
  switch (l.sample_format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:  // untyped data, read as the unsigned integers it holds
      break;
    case SAMPLEFORMAT_INT:
      fail(MessageId::SampleFormat, Unread::SignedSamples, {bits});
    case SAMPLEFORMAT_IEEEFP:
      fail(MessageId::SampleFormat, Unread::FloatSamples, {bits});
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
      fail(MessageId::SampleFormat, Unread::ComplexSamples, {bits});
    default:
      fail(MessageId::SampleFormat, Unread::UnknownSamples, {std::to_string(l.sample_format)});
  }
  if (l.bits > 16) fail(MessageId::SampleFormat, Unread::WideSamples, {bits});
  if (l.bits == 0) fail(MessageId::DataDamaged, {"tiff", "BitsPerSample is 0"});
}

// Refuses the colour models no reader here reads, by name, and the counts of samples that
// contradict the model.
void check_photometric(const TiffLayout& l) {
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
      if (l.samples > 2) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_RGB:
      if (l.samples < 3) fail(MessageId::DataDamaged, {"tiff", "RGB with fewer than 3 samples"});
      if (l.samples > 4) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_YCBCR:
      return;  // libvips (JPEG-compressed) or libtiff's RGBA reader decides
    case PHOTOMETRIC_SEPARATED:
      if (l.inkset != INKSET_CMYK || l.samples < 4) fail(MessageId::Layout, Unread::Inks, {});
      if (l.samples > 5) fail(MessageId::Channels, {std::to_string(l.samples)});
      return;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      fail(MessageId::Layout, Unread::Lab, {});
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      fail(MessageId::Layout, Unread::LogLuv, {});
    case PHOTOMETRIC_CFA:
    case 34892:  // LinearRaw, of raw camera files
      fail(MessageId::Layout, Unread::RawCamera, {});
    default:
      fail(MessageId::Layout, Unread::Photometric, {std::to_string(l.photometric)});
  }
}

}  // namespace

bool grey_model(const TiffLayout& l) {
  return l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
}

// Whether GDAL reads the page: one of a grey or RGB model, unturned, that the 8-bit readers
// would misread or refuse, or that carries a nodata value or a mask.
bool for_gdal(const TiffLayout& l) {
  const bool model = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_RGB;
  if (!model || l.orientation != ORIENTATION_TOPLEFT) return false;
  if (l.photometric == PHOTOMETRIC_RGB && l.samples < 3) return false;  // damaged: refused below
  const bool typed = l.sample_format == SAMPLEFORMAT_INT || l.sample_format == SAMPLEFORMAT_IEEEFP;
  const bool known =
      typed || l.sample_format == SAMPLEFORMAT_UINT || l.sample_format == SAMPLEFORMAT_VOID;
  if (!known || (typed && l.bits != 8 && l.bits != 16 && l.bits != 32 && l.bits != 64)) {
    return false;
  }
  const int colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  const bool extra_band = l.samples > colour && !l.extra_alpha;
  const bool many = l.samples > colour + 1;
  return typed || l.bits >= 16 || many || extra_band || l.gdal_only;
}

TiffReader tiff_reader(const TiffLayout& l) {
  if (for_gdal(l)) return TiffReader::Gdal;
  check_photometric(l);
  check_sample_format(l);
  const bool separate_tiles = l.tiled && l.separate;
  if (l.compression == COMPRESSION_OJPEG) {
    if (l.photometric == PHOTOMETRIC_SEPARATED) fail(MessageId::Layout, Unread::CmykLayout, {});
    return TiffReader::Rgba;
  }
  if (l.photometric == PHOTOMETRIC_YCBCR && (l.compression != COMPRESSION_JPEG || separate_tiles)) {
    return TiffReader::Rgba;
  }
  // An extra sample not marked as alpha, of a page GDAL does not take (one stored turned):
  // libvips would take it for alpha; read here, it is left out of the colour.
  const int colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  const bool unmarked_extra =
      (grey_model(l) || l.photometric == PHOTOMETRIC_RGB) && l.samples > colour && !l.extra_alpha;
  const bool direct =
      separate_tiles || !vips_reads_bits(l) || past_vips_limits(l) || unmarked_extra;
  if (!direct) return TiffReader::Vips;
  // CMYK needs libvips' conversion through a profile, which only its own reading gives.
  if (l.photometric == PHOTOMETRIC_SEPARATED) fail(MessageId::Layout, Unread::CmykLayout, {});
  return TiffReader::Samples;
}

bool windows_read_alike(const TiffLayout& l, TiffReader reader) {
  const bool model = (l.photometric == PHOTOMETRIC_MINISBLACK && l.samples <= 2) ||
                     (l.photometric == PHOTOMETRIC_RGB && l.samples >= 3) ||
                     (l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG);
  return reader == TiffReader::Vips && l.tiled && l.orientation == ORIENTATION_TOPLEFT && model &&
         !l.separate && (l.bits == 8 || l.bits == 16) && l.samples >= 1 && l.samples <= 4;
}

}  // namespace chromvale::pictures::detail
