// SPDX-License-Identifier: MIT
// render and readout: one picture through one view, exactly as the window does it. The
// working picture is a copy of the source, the pass runs over it in place, and saving it
// as BMP is pictures::write of its rows, which is bmp::write, so the BMP written here is the
// file the window saves.
// Any supported format is read; PNG and TIFF are written as well, band by band as the
// picture is decoded, never a lossy format.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "chromvale/colour.h"
#include "chromvale/pictures.h"
#include "chromvale/views.h"
#include "commands.h"

namespace chromvale::cli {
namespace {

// Runs the view over the rows in place. For the hue views, returns the count of pixels it
// selects, from which Label4's text follows; the saturation and lightness views leave that
// label alone.
std::optional<std::int64_t> apply_view(const ViewName& view, const PixelRows& rows) {
  const std::int64_t count = views::view_pass(rows, view.kind, view.class_number);
  if (view.kind != ViewKind::HueClasses) return std::nullopt;
  return count;
}

std::string label_text(std::int64_t count, int width, int height) {
  return views::occupancy_text(views::occupancy_percent(count, std::int64_t{width} * height));
}

void write_line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

// Runs body and turns a failed read or write into the report and exit code 1.
template <class Body>
int guarded(const std::filesystem::path& file, Body body) {
  try {
    return body();
  } catch (const chromvale::Error& e) {  // every reader's and writer's, BMP's included
    report_failure(utf8(file), e.message());
  } catch (const std::bad_alloc&) {
    report_failure(utf8(file), message(texts::kOutOfMemory));
  }
  return kExitFailed;
}

// Reads the whole picture in any supported format, as a viewer shows it.
int read_picture(const std::filesystem::path& in, Image24& picture) {
  return guarded(in, [&] {
    pictures::read(in, picture);
    return kExitOk;
  });
}

}  // namespace

namespace {

// A BMP is written from the whole picture, exactly as the window saves it.
int render_whole(const ViewName& view, const std::filesystem::path& in,
                 const std::filesystem::path& out) {
  Image24 picture;
  const int read = read_picture(in, picture);
  if (read != kExitOk) return read;
  const std::optional<std::int64_t> count = apply_view(view, picture.rows());
  return guarded(out, [&] {
    pictures::write(out, std::as_const(picture).rows());
    if (count) write_line(label_text(*count, picture.width(), picture.height()));
    return kExitOk;
  });
}

// OUT "-": the BMP goes to standard output, so the label goes to standard error.
int render_to_standard_output(const ViewName& view, const std::filesystem::path& in) {
  Image24 picture;
  const int read = read_picture(in, picture);
  if (read != kExitOk) return read;
  const std::optional<std::int64_t> count = apply_view(view, picture.rows());
  return guarded("-", [&] {
    pictures::write(STDOUT_FILENO, "-", std::as_const(picture).rows());
    if (count) {
      const std::string label = label_text(*count, picture.width(), picture.height()) + "\n";
      std::fputs(label.c_str(), stderr);
    }
    return kExitOk;
  });
}

// A PNG or TIFF is written band by band as the picture is decoded, so a picture larger than
// memory renders in bounded memory.
int render_streamed(const ViewName& view, const std::filesystem::path& in,
                    const std::filesystem::path& out) {
  std::optional<pictures::BandWriter> writer;
  Image24 band;
  std::optional<std::int64_t> count;
  pictures::Info info;
  const std::filesystem::path* blamed = &in;  // the file a failure is reported against
  const auto on_info = [&](const pictures::Info& i) {
    info = i;
    blamed = &out;
    writer.emplace(out, i.width, i.height);
    blamed = &in;
  };
  const auto on_band = [&](const pictures::Band& b) {
    band.reshape(b.rows.width, b.rows.height);
    for (int y = 0; y < b.rows.height; ++y) {
      std::memcpy(band.rows().row(y), b.rows.row(y), b.rows.row_bytes());
    }
    const std::optional<std::int64_t> n = apply_view(view, band.rows());
    if (n) count = count.value_or(0) + *n;
    blamed = &out;
    writer->write(std::as_const(band).rows());
    blamed = &in;
  };
  try {
    pictures::stream(in, on_info, on_band);
    blamed = &out;
    writer->finish();
  } catch (const pictures::Error& e) {
    report_failure(utf8(*blamed), e.message());
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    report_failure(utf8(*blamed), message(texts::kOutOfMemory));
    return kExitFailed;
  }
  if (count) write_line(label_text(*count, info.width, info.height));
  return kExitOk;
}

}  // namespace

int run_render(const ViewName& view, const std::filesystem::path& in,
               const std::filesystem::path& out) {
  if (out == "-") return render_to_standard_output(view, in);
  // A name that cannot be written is refused before the picture is read.
  pictures::WriteFormat format{};
  const int named = guarded(out, [&] {
    format = pictures::write_format(out);
    return kExitOk;
  });
  if (named != kExitOk) return named;
  return format == pictures::WriteFormat::Bmp ? render_whole(view, in, out)
                                              : render_streamed(view, in, out);
}

int run_readout(const std::filesystem::path& in, int x, int y,
                const std::optional<ViewName>& view) {
  Image24 picture;
  const int read = read_picture(in, picture);
  if (read != kExitOk) return read;
  if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) {
    std::fprintf(stderr,
                 "chromvale-cli: (%d,%d) lies outside the picture, which is %d x %d pixels\n", x, y,
                 picture.width(), picture.height());
    return kExitUsage;
  }
  if (view) apply_view(*view, picture.rows());
  const std::uint8_t* p = picture.rows().row(y) + static_cast<std::ptrdiff_t>(x) * 3;
  const int b = p[0];
  const int g = p[1];
  const int r = p[2];
  write_line(views::hsl_text(x, y, colour::measure(r, g, b, colour::Variant::Readout)));
  write_line(views::rgb_text(x, y, r, g, b));
  return kExitOk;
}

}  // namespace chromvale::cli
