// render and readout: one picture through one view, exactly as the window does it. The
// working picture is a copy of the source, the pass runs over it in place, and saving it
// as BMP is bmp::write of its rows, so the BMP written here is the file the window saves.
// Any supported format is read; PNG and TIFF are written as well, never a lossy format.
#include <cstdio>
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

std::string path_text(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

// Runs the view over the rows in place. For the hue views, returns the text that
// Label4 shows afterwards; the saturation and lightness views leave that label alone.
std::optional<std::string> apply_view(const ViewName& view, const PixelRows& rows) {
  switch (view.kind) {
    case ViewKind::Saturation:
      views::saturation_pass(rows);
      return std::nullopt;
    case ViewKind::Lightness:
      views::lightness_pass(rows);
      return std::nullopt;
    case ViewKind::HueClasses:
      break;
  }
  const std::int64_t count = views::hue_pass(rows, view.class_number);
  const std::int64_t pixels = std::int64_t{rows.width} * rows.height;
  return views::occupancy_text(views::occupancy_percent(count, pixels));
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
  } catch (const pictures::Error& e) {
    report_failure(path_text(file), e.what(), e.english());
  } catch (const std::bad_alloc&) {
    report_failure(path_text(file), "メモリーが足りません", "out of memory");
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

int run_render(const ViewName& view, const std::filesystem::path& in,
               const std::filesystem::path& out) {
  // A name that cannot be written is refused before the picture is read.
  const int named = guarded(out, [&] {
    pictures::write_format(out);
    return kExitOk;
  });
  if (named != kExitOk) return named;
  Image24 picture;
  const int read = read_picture(in, picture);
  if (read != kExitOk) return read;
  const std::optional<std::string> label = apply_view(view, picture.rows());
  return guarded(out, [&] {
    pictures::write(out, std::as_const(picture).rows());
    if (label) write_line(*label);
    return kExitOk;
  });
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
