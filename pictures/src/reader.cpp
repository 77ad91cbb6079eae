// SPDX-License-Identifier: MIT
// The format dispatch: a file that starts with "BM" is a BMP and goes through bmp/, with
// its own texts and pixels, and its errors, which are already of the kinds every reader
// gives; every other file goes to libvips, or for the TIFF layouts that libvips refuses,
// to libtiff (open_picture.h). The file name never decides. The file is opened once here,
// and that descriptor is what every look into it reads through, up to its last pixel; a
// reader of windows gets the same header, its checks and its words, without a pixel.
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "band_names.h"
#include "chromvale/bmp.h"
#include "chromvale/picture_windows.h"
#include "chromvale/pictures.h"
#include "containers/file_window.h"
#include "open_picture.h"
#include "streamed_file.h"
#include "texts.h"
#include "vips_common.h"

namespace chromvale::pictures {
namespace {

// Buffers above this size are given back after the picture rather than kept.
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

// BMP files, empty files (an empty picture, as the window reads them), special files and
// files that cannot be opened go to bmp/: only a regular file is looked into (a pipe or a
// device has been read into one already, streamed_file.h), and a file that cannot be read
// is worded by bmp/ as it words it for a BMP.
bool for_bmp(detail::FileWindow& file) {
  if (!file.regular() || file.size() == 0) return true;
  const std::uint8_t* magic = file.at(0, std::min<std::uint64_t>(file.size(), 2));
  return magic == nullptr || (file.size() >= 2 && magic[0] == 'B' && magic[1] == 'M');
}

// The bands of a picture of 8-bit levels, where its reader named none, under the caller's
// names where given.
void name_level_bands(Info& info, const ReadOptions& options) {
  if (!info.bands.empty()) return;
  info.bands = detail::level_bands(info.colour_space == "grey", info.has_alpha);
  detail::rename_bands(info.bands, options.band_names);
}

// The samples of a picture of 8-bit levels: planes over its 24-bit rows (red at byte 2 of
// each pixel, green at 1, blue or grey at 0) and its alpha bytes.
struct LevelPlanes {
  std::vector<SamplePlane> planes;

  std::span<const SamplePlane> of(const Info& info, const Band& band) {
    planes.clear();
    const auto* bytes = reinterpret_cast<const std::byte*>(band.rows.base);
    const auto plane = [&](const std::byte* base, std::ptrdiff_t step, std::ptrdiff_t stride) {
      planes.push_back({.base = base,
                        .type = SampleType::U8,
                        .step = step,
                        .stride = stride,
                        .width = band.rows.width,
                        .height = band.rows.height});
    };
    for (const BandInfo& b : info.bands) {
      if (b.role == BandRole::Alpha) {
        plane(reinterpret_cast<const std::byte*>(band.alpha), 1, band.alpha_stride);
      } else if (planes.size() < 3 && info.colour_space != "grey") {
        plane(bytes + (2 - static_cast<std::ptrdiff_t>(planes.size())), 3, band.rows.stride);
      } else {
        plane(bytes, 3, band.rows.stride);
      }
    }
    return planes;
  }
};

// A BMP read whole through bmp/, which streams the file, and handed over as one band.
Info stream_bmp(const std::filesystem::path& path, const InfoHandler& on_info,
                const BandHandler& on_band, const ReadOptions& options, Image24& picture) {
  Info info{.format = "bmp", .colour_space = "srgb"};
  const auto allocate = [&](int width, int height) {
    info.width = width;
    info.height = height;
    // bmp/ reads the picture whole, into rows of padded width.
    info.decode_bytes = padded_stride(width) * std::int64_t{height};
    if (std::int64_t{width} * height > options.max_pixels) {
      detail::fail(detail::MessageId::MorePixelsThanAllowed);
    }
    name_level_bands(info, options);
    on_info(info);
    picture.reshape(width, height);
    return picture.rows();
  };
  bmp::read(path, allocate);  // its errors already have the kind every reader gives
  if (info.width > 0) {
    Band band{.rows = std::as_const(picture).rows(), .first_row = 0};
    LevelPlanes planes;
    if (options.samples) band.samples = planes.of(info, band);
    on_band(band);
  }
  return info;
}

}  // namespace

struct Reader::Buffers {
  Image24 picture;
  detail::BandBuffers band;

  void trim() {
    if (picture.capacity() > kKeepBytes) picture = Image24();
    if (band.bgr.size() > kKeepBytes) band.bgr = PixelMemory();
    if (band.alpha.size() > kKeepBytes) band.alpha = PixelMemory();
    if (band.samples.size() > kKeepBytes) band.samples = PixelMemory();
    if (band.validity.size() > kKeepBytes) band.validity = PixelMemory();
  }
};

Reader::Reader() : buffers_(std::make_unique<Buffers>()) {}
Reader::~Reader() = default;

Info Reader::stream(const std::filesystem::path& path, const InfoHandler& on_info,
                    const BandHandler& on_band, const ReadOptions& options) {
  struct Trim {
    Buffers& buffers;
    ~Trim() { buffers.trim(); }
  } const trim{*buffers_};
  try {
    const detail::StreamedFile source(path);
    detail::FileWindow file(source.path());
    if (for_bmp(file)) {
      return stream_bmp(source.path(), on_info, on_band, options, buffers_->picture);
    }
    // A picture of 8-bit levels hands its samples over as planes over its rows, its alpha
    // among them, which its reader is then asked for.
    ReadOptions reading = options;
    reading.alpha = options.alpha || options.samples;
    const detail::OpenedPicture opened = detail::open_picture(source.path(), file, reading);
    Info info = opened.reader->info();
    name_level_bands(info, options);
    if (!info.has_colour && !options.without_levels) {
      detail::fail(detail::MessageId::NoColour, {band_list(info)});
    }
    info.decode_bytes =
        opened.decoder_bytes + band_bytes(info.width, reading.alpha && info.has_alpha);
    on_info(info);
    if (opened.gdal || !options.samples) {
      opened.reader->read(on_band, buffers_->band);
      return info;
    }
    LevelPlanes planes;
    opened.reader->read(
        [&](const Band& band) {
          Band with = band;
          with.samples = planes.of(info, band);
          if (!options.alpha) with.alpha = nullptr, with.alpha_stride = 0;
          on_band(with);
        },
        buffers_->band);
    return info;
  } catch (const std::bad_alloc&) {
    detail::fail(detail::MessageId::OutOfMemory);
  }
}

Info stream(const std::filesystem::path& path, const InfoHandler& on_info,
            const BandHandler& on_band, const ReadOptions& options) {
  Reader reader;
  return reader.stream(path, on_info, on_band, options);
}

Info read(const std::filesystem::path& path, Image24& into, const ReadOptions& options) {
  ReadOptions whole = options;
  whole.alpha = false;
  into.reshape(0, 0);
  const Info info = stream(
      path,
      [&](const Info& i) {
        // A picture without 8-bit levels has nothing to hold as a 24-bit picture.
        if (!i.has_colour) detail::fail(detail::MessageId::NoColour, {band_list(i)});
        into.reshape(i.width, i.height);
      },
      [&](const Band& band) {
        const PixelRows rows = into.rows();
        for (int y = 0; y < band.rows.height; ++y) {
          std::memcpy(rows.row(band.first_row + y), band.rows.row(y), band.rows.row_bytes());
        }
      },
      whole);
  // A streaming caller sees an empty file as a picture with no rows; one that wants the
  // picture gets nothing it could measure or save, so it is told why.
  if (info.width == 0) detail::fail(detail::MessageId::FileEmpty);
  return info;
}

Layout layout(const std::filesystem::path& path, const ReadOptions& options) {
  Layout out;
  try {
    const detail::StreamedFile source(path);
    detail::FileWindow file(source.path());
    if (for_bmp(file)) {
      // bmp/ reads the header and the pixels in one go; the Info is all that is wanted.
      struct InfoRead {};
      Image24 unused;
      try {
        stream_bmp(
            source.path(),
            [&](const Info& info) {
              out.info = info;
              throw InfoRead{};
            },
            [](const Band&) {}, options, unused);
      } catch (const InfoRead&) {
      }
      return out;
    }
    const detail::OpenedPicture opened = detail::open_picture(source.path(), file, options);
    out.info = opened.reader->info();
    name_level_bands(out.info, options);
    out.through_gdal = opened.gdal;
    out.info.decode_bytes =
        opened.decoder_bytes + band_bytes(out.info.width, options.alpha && out.info.has_alpha);
    // A stream's windows cannot be read again later: it is read whole.
    out.tile_width = source.copied() ? 0 : opened.tile_width;
    out.tile_height = source.copied() ? 0 : opened.tile_height;
  } catch (const std::bad_alloc&) {
    detail::fail(detail::MessageId::OutOfMemory);
  }
  return out;
}

std::string band_list(const Info& info) {
  std::string out;
  for (const BandInfo& band : info.bands) {
    if (!out.empty()) out += ", ";
    out += band.name;
  }
  return out;
}

void set_decode_threads(int threads) {
  detail::vips_set_threads(threads);
}

}  // namespace chromvale::pictures
