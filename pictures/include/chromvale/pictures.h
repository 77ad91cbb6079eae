// SPDX-License-Identifier: MIT
// Reading pictures of every supported format as 24-bit pixel rows, band by band.
//
// BMP files go through bmp/, with its pixels and its texts. JPEG, PNG, 8-bit RGB(A) and
// grey TIFFs (BigTIFF, tiled or striped), WebP, HEIF/HEIC and GIF go through libvips, opened for
// sequential access and pulled in bands of rows, so that no caller ever needs a whole picture in
// memory. The content decides the format, never the file name. Only the loaders of those
// six formats may run: libvips' loaders that are not safe for a stranger's file, and
// every loader of another format, are blocked when this library first reads a file. The
// TIFF layouts that libvips refuses or misreads (tiles of separate planes, old-style JPEG,
// YCbCr without JPEG, odd sample widths) are read through libtiff directly, streamed the
// same way, by the same rules. Many-band TIFFs and GeoTIFFs (cloud-optimised ones
// included), those of 16-bit, 32-bit, signed or float samples, and those that carry a
// nodata value or a mask go through GDAL's GeoTIFF driver (geo/), which hands the samples
// over as stored.
//
// What the pixels are (Band::rows, the 8-bit levels every measure reads):
//   - 8-bit RGB: the stored values, with no colour management;
//   - greyscale: R = G = B; palette pictures: the palette's colours;
//   - 16-bit samples: round(v * 255 / 65535), as the BMP reader scales wide masks; TIFF
//     samples of other widths up to 16 bits: round(v * 255 / (2^n - 1));
//   - a TIFF of many bands: the levels come from its bands named R, G and B (or from its one
//     grey band), by the same rules; a picture without them, or whose R, G, B are float,
//     signed or 32-bit samples, has no 8-bit levels (Info::has_colour false, Band::rows
//     without pixels): its classes are not measured, its samples are;
//   - alpha: only where the file says alpha (TIFF ExtraSamples 1 or 2, PNG, WebP and GIF
//     alpha, GDAL's alpha band): an unspecified extra sample of a TIFF is a band. Not part
//     of the colour; handed over beside it on request (ReadOptions::alpha), where 0 means a
//     stored 0 and nothing else;
//   - nodata (Band::validity, on request): where the file has a mask band (internal, or
//     NAME.msk beside it), a pixel has no data where the mask is 0; else, where one or more
//     bands give a nodata value or hold floats, a pixel has no data where every band lacks
//     a value (its nodata value, or NaN). Alpha is not nodata: it stays alpha. Within a
//     pixel that has data, a band's nodata value or NaN is a missing value of that band;
//   - CMYK: converted to sRGB through the embedded profile, or libvips' own CMYK profile
//     when the file has none (Info::colour_space "cmyk→srgb");
//   - EXIF or TIFF orientation: applied, so row 0 is the top row a viewer shows;
//   - multi-page files: the first page (Info::pages says how many there are).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <optional>
#include <span>
#include <vector>

#include "chromvale/error.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/sample_planes.h"

namespace chromvale::pictures {

struct ReadOptions {
  // Pictures of more pixels are refused before any pixel is decoded.
  std::int64_t max_pixels = std::int64_t{1} << 32;
  // Hand each band's alpha bytes over as well (Band::alpha); null when the picture has none.
  bool alpha = false;
  // The caller only counts pixels: hand them over as stored, not turned by the EXIF
  // orientation. Turning needs the whole picture decoded first; as stored, it streams.
  // Info still gives the size as shown; the bands are rows of the picture as stored.
  bool as_stored = false;
  // Hand every band's samples over as stored (Band::samples), one plane for each of
  // Info::bands. Callers that only count classes leave it off and pay nothing for it.
  bool samples = false;
  // Hand each band's validity over (Band::validity) for a picture that may have pixels
  // without data (Info::has_nodata).
  bool validity = false;
  // The names of the picture's bands other than alpha, in the file's order, instead of the
  // file's own: a picture with another count of such bands is refused (Unsupported).
  std::vector<std::string> band_names{};
  // Hand a picture without 8-bit levels over too (Info::has_colour false: Band::rows without
  // pixels), for a caller that measures its samples or counts its pixels. Otherwise such a
  // picture is refused (Unsupported, naming its bands) before any pixel is decoded, so that
  // a caller of 24-bit rows never meets rows without pixels.
  bool without_levels = false;
};

// What a band of a picture is for.
enum class BandRole {
  Colour,  // one of the bands the 8-bit levels come from (R, G and B, or the one grey band)
  Alpha,
  Other,  // a band measured by its samples only (NIR, red edge...)
};

struct BandInfo {
  // The band's name: B, G, R, RE, N, grey, alpha, a name of the file's own, or bandK for the
  // K-th band (from 1) when the file says nothing (see band_names()).
  std::string name;
  SampleType type = SampleType::U8;
  std::optional<double> nodata{};
  BandRole role = BandRole::Colour;
  bool operator==(const BandInfo&) const = default;
};

struct Info {
  int width = 0;  // as shown, after the orientation
  int height = 0;
  int pages = 1;
  std::string format;        // "bmp", "jpeg", "png", "tiff", "webp", "heif", "gif"
  std::string colour_space;  // "srgb", "grey", "cmyk→srgb"
  bool has_alpha = false;
  // When the picture was taken: EXIF DateTimeOriginal in ISO 8601 ("2024-06-12T10:30:00",
  // with "+02:00" when the file gives its offset), or empty.
  std::string taken{};
  // The stored samples were not 8-bit levels (16-bit, or 1 to 15 bits other than a
  // palette's indices), so the levels handed over are scaled ones, not the stored values.
  bool scaled_levels = false;
  // Every band, in the file's order.
  std::vector<BandInfo> bands{};
  // The picture has 8-bit levels (Band::rows): false for one without bands named R, G and B
  // (or a grey one), or whose colour bands are of a type without levels. Then
  // colour_space is "none".
  bool has_colour = true;
  // The file states that pixels may lack data: a mask band, a band's nodata value, float
  // samples (NaN). Only such a picture hands over a Band::validity.
  bool has_nodata = false;
  // What streaming the picture will take in memory, known from its header before any pixel
  // is decoded: the decoder's own (a frame decoded whole, a progressive JPEG's
  // coefficients, a strip or tile) and the bands handed over.
  std::int64_t decode_bytes = 0;
};

// The bands' names as the picture's Info lists them, joined by ", " ("B, G, R, N, RE").
std::string band_list(const Info& info);

// The bands handed over hold up to kMostBandRows rows, or for a narrow picture about
// kBandPixels pixels; band_bytes is what the bands of a picture this wide take in memory at
// once (alpha handed over or not): the one reckoning of a band's size for every reader
// and for what the batch allots beside them.
inline constexpr int kMostBandRows = 1024;
inline constexpr int kBandPixels = 1 << 18;
[[nodiscard]] constexpr std::int64_t band_bytes(std::int64_t width, bool alpha) {
  const std::int64_t pixels = width * kMostBandRows;
  return (pixels > kBandPixels ? pixels : std::int64_t{kBandPixels}) * (alpha ? 4 : 3);
}

// Rows first_row .. first_row + rows.height - 1 of the picture, blue, green, red.
struct Band {
  // Without Info::has_colour (with ReadOptions::without_levels), rows has its width and
  // height but no pixels (base is null).
  ConstPixelRows rows;
  int first_row = 0;
  // With ReadOptions::alpha and a picture with alpha: rows.width bytes per row, alpha_stride
  // apart; otherwise null.
  const std::uint8_t* alpha = nullptr;
  std::ptrdiff_t alpha_stride = 0;
  // With ReadOptions::samples: one plane for each of Info::bands, over the same rows (for a
  // picture of 8-bit levels, planes over rows itself); otherwise empty.
  std::span<const SamplePlane> samples{};
  // With ReadOptions::validity and Info::has_nodata: a byte a pixel, 0 where the pixel has
  // no data; otherwise all valid.
  Validity validity{};
};

// Every failure of every format, BMP's included, is a chromvale::Error: its kind says what
// went wrong (ReadOptions::max_pixels exceeded is TooLarge), what() is the Japanese text.
// A BMP's failures are bmp::Error, which says more, but a caller here needs only the base.
using Error = chromvale::Error;
using ErrorKind = chromvale::ErrorKind;
using chromvale::kind_name;

// Called once with the picture's Info, before any pixel is decoded; throw to refuse it.
using InfoHandler = std::function<void(const Info&)>;
// Called for each band, top to bottom; the band's memory is valid only during the call.
using BandHandler = std::function<void(const Band&)>;

// A reader keeps its buffers from picture to picture, so a worker that reads many
// pictures allocates only for a larger one. Use one per thread.
class Reader {
 public:
  Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Streams the picture: on_info once, then on_band for every band. Returns the Info.
  Info stream(const std::filesystem::path& path, const InfoHandler& on_info,
              const BandHandler& on_band, const ReadOptions& options = {});

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// The same with a reader of its own.
Info stream(const std::filesystem::path& path, const InfoHandler& on_info,
            const BandHandler& on_band, const ReadOptions& options = {});

// The whole picture (alpha, if any, dropped).
Info read(const std::filesystem::path& path, Image24& into, const ReadOptions& options = {});

// The file format a written picture gets from the name it is written to.
enum class WriteFormat { Bmp, Png, Tiff };
// .bmp, .png, .tif or .tiff (any case); refuses a lossy format (.jpg, .jpeg, .webp, .heic,
// .heif, .gif), since a mask must survive exactly, and any other name, with an Error of
// kind Unsupported.
WriteFormat write_format(const std::filesystem::path& path);

// Writes the rows losslessly in the format of the name: BMP exactly as bmp::write does, PNG
// or TIFF through libvips. As crash-safe as bmp::write: the bytes go to a temporary file
// beside path, which then replaces it, so a failure leaves an existing file untouched; an
// existing file keeps its mode, a new one gets 0666 less the umask. Every failure is an
// Error of kind Io, or Unsupported for a name of no lossless format.
void write(const std::filesystem::path& path, const ConstPixelRows& rows);

// How write_png trades size for speed.
struct PngOptions {
  int compression = 6;  // zlib's level: 0 stores, 1 is fastest, 9 smallest
  bool filters = true;  // a filter chosen for each row: smaller files, slower to write
  // One grey band instead of three when every pixel has B = G = R (a view's rendering),
  // which holds the same pixels in a third of the bytes.
  bool grey_when_grey = false;
  // Compress by runs of the byte before only (zlib's Z_RLE): several times faster than a
  // full search, and about as small for pictures of few grey levels.
  bool runs = false;
  // Saved as write() saves, crash-safely: the bytes on disk before the file replaces an
  // old one. Without, the file is written in place with no wait for the disk, for files
  // that can be made again (a failed or cut save may leave a cut file).
  bool durable = true;
};

// Writes the rows as a PNG file, encoded in memory by libpng's writer alone: for small
// pictures written by the thousand (a report's previews), never for a picture of a size
// that wants BandWriter.
void write_png(const std::filesystem::path& path, const ConstPixelRows& rows,
               const PngOptions& options);

// Writes the rows as a BMP into an open descriptor (standard output, say), as they come;
// name is the one the messages show. Every failure is an Error of kind Io.
void write(int fd, const std::filesystem::path& name, const ConstPixelRows& rows);

// Writes a PNG or TIFF band by band, in bounded memory: the rows go to an uncompressed
// temporary file in the temporary folder ($TMPDIR, else /tmp), which finish() then saves,
// streamed, as write() saves. Destroyed before finish(), it leaves no file behind.
class BandWriter {
 public:
  // Throws an Error of kind Unsupported for a name that is not .png, .tif or .tiff.
  BandWriter(std::filesystem::path path, int width, int height);
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;
  ~BandWriter();

  // The next rows, top to bottom, each as wide as the picture.
  void write(const ConstPixelRows& band);
  // After the last row: saves the file.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The rules above as the batch tool's explain prints them, one line each, in English.
std::string_view pixel_rules();

// How libvips' worker threads are shared: each stream decodes on this many threads
// (at least 1). The batch sets it from the cores and its own workers.
void set_decode_threads(int threads);

}  // namespace chromvale::pictures
