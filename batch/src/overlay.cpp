// SPDX-License-Identifier: MIT
// The overlay's drawing: polygons as their rings' edges scaled onto the preview, grid
// tiles as rectangles, masks and label pictures as the edges of a label map sampled at the
// top-left pixel of each preview block. Ids are drawn in a small bitmap font at each
// region's middle, where they fit inside it.
#include "chromvale/batch/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/batch/picture_placements.h"
#include "chromvale/batch/preview.h"
#include "chromvale/pictures.h"
#include "chromvale/views.h"

namespace chromvale::batch {
namespace {

// 5 x 7 glyphs, one byte per column, bit 0 at the top.
struct Glyph {
  char c;
  std::array<std::uint8_t, 5> columns;
};
constexpr Glyph kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00}}, {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}},
    {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}}, {'2', {0x42, 0x61, 0x51, 0x49, 0x46}},
    {'3', {0x21, 0x41, 0x45, 0x4B, 0x31}}, {'4', {0x18, 0x14, 0x12, 0x7F, 0x10}},
    {'5', {0x27, 0x45, 0x45, 0x45, 0x39}}, {'6', {0x3C, 0x4A, 0x49, 0x49, 0x30}},
    {'7', {0x01, 0x71, 0x09, 0x05, 0x03}}, {'8', {0x36, 0x49, 0x49, 0x49, 0x36}},
    {'9', {0x06, 0x49, 0x49, 0x29, 0x1E}}, {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}},
    {'B', {0x7F, 0x49, 0x49, 0x49, 0x36}}, {'C', {0x3E, 0x41, 0x41, 0x41, 0x22}},
    {'D', {0x7F, 0x41, 0x41, 0x22, 0x1C}}, {'E', {0x7F, 0x49, 0x49, 0x49, 0x41}},
    {'F', {0x7F, 0x09, 0x09, 0x09, 0x01}}, {'G', {0x3E, 0x41, 0x49, 0x49, 0x7A}},
    {'H', {0x7F, 0x08, 0x08, 0x08, 0x7F}}, {'I', {0x00, 0x41, 0x7F, 0x41, 0x00}},
    {'J', {0x20, 0x40, 0x41, 0x3F, 0x01}}, {'K', {0x7F, 0x08, 0x14, 0x22, 0x41}},
    {'L', {0x7F, 0x40, 0x40, 0x40, 0x40}}, {'M', {0x7F, 0x02, 0x0C, 0x02, 0x7F}},
    {'N', {0x7F, 0x04, 0x08, 0x10, 0x7F}}, {'O', {0x3E, 0x41, 0x41, 0x41, 0x3E}},
    {'P', {0x7F, 0x09, 0x09, 0x09, 0x06}}, {'Q', {0x3E, 0x41, 0x51, 0x21, 0x5E}},
    {'R', {0x7F, 0x09, 0x19, 0x29, 0x46}}, {'S', {0x46, 0x49, 0x49, 0x49, 0x31}},
    {'T', {0x01, 0x01, 0x7F, 0x01, 0x01}}, {'U', {0x3F, 0x40, 0x40, 0x40, 0x3F}},
    {'V', {0x1F, 0x20, 0x40, 0x20, 0x1F}}, {'W', {0x3F, 0x40, 0x38, 0x40, 0x3F}},
    {'X', {0x63, 0x14, 0x08, 0x14, 0x63}}, {'Y', {0x07, 0x08, 0x70, 0x08, 0x07}},
    {'Z', {0x61, 0x51, 0x49, 0x45, 0x43}}, {'-', {0x08, 0x08, 0x08, 0x08, 0x08}},
    {'_', {0x40, 0x40, 0x40, 0x40, 0x40}}, {'.', {0x00, 0x60, 0x60, 0x00, 0x00}},
    {':', {0x00, 0x36, 0x36, 0x00, 0x00}}, {'/', {0x20, 0x10, 0x08, 0x04, 0x02}},
    {'(', {0x00, 0x1C, 0x22, 0x41, 0x00}}, {')', {0x00, 0x41, 0x22, 0x1C, 0x00}},
    {'+', {0x08, 0x08, 0x3E, 0x08, 0x08}}, {'#', {0x14, 0x7F, 0x14, 0x7F, 0x14}},
    {'?', {0x02, 0x01, 0x51, 0x09, 0x06}},
};

// Lower case is drawn as upper case, and what the font lacks as '?'.
const std::array<std::uint8_t, 5>& glyph(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return g.columns;
  }
  return kGlyphs[std::size(kGlyphs) - 1].columns;
}

struct Colour {
  std::uint8_t b, g, r;
};
constexpr Colour kOutline{0, 230, 255};  // yellow
constexpr Colour kShadow{0, 0, 0};
constexpr Colour kText{255, 255, 255};

class Canvas {
 public:
  explicit Canvas(Image24& image) : rows_(image.rows()) {}

  void dot(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= rows_.width || y >= rows_.height) return;
    std::uint8_t* p = rows_.row(y) + std::ptrdiff_t{x} * 3;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }

  // A line between two points in preview coordinates, one dot per step of the longer axis.
  // A line along the picture's right or bottom edge is drawn on its last column or row.
  void line(double x0, double y0, double x1, double y1, Colour c, int offset = 0) {
    const double steps = std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)));
    const int n = static_cast<int>(std::min(steps, 1e6));
    const auto inside = [](int v, int size) { return v == size ? size - 1 : v; };
    for (int i = 0; i <= n; ++i) {
      const double t = n == 0 ? 0 : static_cast<double>(i) / n;
      dot(inside(static_cast<int>(std::floor(x0 + (x1 - x0) * t)), rows_.width) + offset,
          inside(static_cast<int>(std::floor(y0 + (y1 - y0) * t)), rows_.height) + offset, c);
    }
  }

  void text(const std::string& s, int left, int top, int scale, Colour c) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto& columns = glyph(s[i]);
      for (int cx = 0; cx < 5; ++cx) {
        for (int cy = 0; cy < 7; ++cy) {
          if ((columns[static_cast<std::size_t>(cx)] >> cy & 1) == 0) continue;
          const int x = left + (static_cast<int>(i) * 6 + cx) * scale;
          for (int sy = 0; sy < scale; ++sy) {
            for (int sx = 0; sx < scale; ++sx) dot(x + sx, top + cy * scale + sy, c);
          }
        }
      }
    }
  }

 private:
  PixelRows rows_;
};

// A region's extent on the preview, and where its id goes.
struct Extent {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  double sx = 0, sy = 0;
  std::int64_t n = 0;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
    sx += x;
    sy += y;
    ++n;
  }
};

}  // namespace

struct RegionOutlines::State {
  const regions::RegionSet& set;
  int width;
  int height;
  int block;
  int preview_width;
  int preview_height;
  std::optional<regions::Scanner> scanner;
  std::vector<std::int32_t> labels;  // the raster region at each preview pixel, or -1
  std::vector<regions::Span> spans;

  State(const regions::RegionSet& s, int w, int h, int b)
      : set(s),
        width(w),
        height(h),
        block(b),
        preview_width((w + b - 1) / b),
        preview_height((h + b - 1) / b) {}

  [[nodiscard]] std::int32_t label(int x, int y) const {
    if (x < 0 || y < 0 || x >= preview_width || y >= preview_height) return -1;
    return labels[static_cast<std::size_t>(y) * preview_width + x];
  }

  // zoom: the drawing is the preview enlarged this many times each way.
  void draw_polygon(Canvas& canvas, const regions::Region& region, double scale, Colour colour,
                    int pass, Extent& extent) const;
  void draw_tile(Canvas& canvas, const regions::Region& region, double scale, Colour colour,
                 int pass, Extent& extent) const;
  void draw_rasters(Canvas& canvas, int zoom, Colour colour, int pass,
                    std::vector<Extent>& extents) const;
  void draw_ids(Canvas& canvas, const std::vector<Extent>& extents, int text_scale) const;
};

RegionOutlines::RegionOutlines(const regions::RegionSet& set, int width, int height, int block)
    : state_(std::make_unique<State>(set, width, height, block)) {
  bool rasters = false;
  for (std::size_t i = 0; i < set.size(); ++i) {
    rasters = rasters || set.region(i).shape == regions::Shape::Raster;
  }
  if (rasters) {
    state_->scanner.emplace(set, width, height);
    state_->labels.assign(static_cast<std::size_t>(state_->preview_width) * state_->preview_height,
                          -1);
  }
}

RegionOutlines::~RegionOutlines() = default;

void RegionOutlines::add_rows(int first_row, int count) {
  State& s = *state_;
  if (!s.scanner) return;
  for (int row = first_row + (s.block - first_row % s.block) % s.block; row < first_row + count;
       row += s.block) {
    s.scanner->row(row, s.spans);
    const std::size_t base = static_cast<std::size_t>(row / s.block) * s.preview_width;
    for (const regions::Span& span : s.spans) {
      if (s.set.region(span.region).shape != regions::Shape::Raster) continue;
      for (int bx = (span.begin + s.block - 1) / s.block; bx * s.block < span.end; ++bx) {
        s.labels[base + static_cast<std::size_t>(bx)] = static_cast<std::int32_t>(span.region);
      }
    }
  }
}

void RegionOutlines::State::draw_polygon(Canvas& canvas, const regions::Region& region,
                                         double scale, Colour colour, int pass,
                                         Extent& extent) const {
  for (const regions::Ring& ring : region.rings) {
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const regions::Point& a = ring[k];
      const regions::Point& b = ring[(k + 1) % ring.size()];
      canvas.line(a.x * scale, a.y * scale, b.x * scale, b.y * scale, colour, pass);
      if (pass == 0 && &ring == &region.rings.front()) extent.add(a.x * scale, a.y * scale);
    }
  }
}

void RegionOutlines::State::draw_tile(Canvas& canvas, const regions::Region& region, double scale,
                                      Colour colour, int pass, Extent& extent) const {
  const auto edge = [](int k, int n, int size) {
    return static_cast<double>(std::int64_t{k} * size / n);
  };
  const double x0 = edge(region.grid_col, region.grid_cols, width) * scale;
  const double x1 = edge(region.grid_col + 1, region.grid_cols, width) * scale;
  const double y0 = edge(region.grid_row, region.grid_rows, height) * scale;
  const double y1 = edge(region.grid_row + 1, region.grid_rows, height) * scale;
  canvas.line(x0, y0, x1, y0, colour, pass);
  canvas.line(x1, y0, x1, y1, colour, pass);
  canvas.line(x1, y1, x0, y1, colour, pass);
  canvas.line(x0, y1, x0, y0, colour, pass);
  if (pass == 0) {
    extent.add(x0, y0);
    extent.add(x1, y1);
  }
}

// A raster region's outline is its drawing's pixels with a neighbour of another label.
void RegionOutlines::State::draw_rasters(Canvas& canvas, int zoom, Colour colour, int pass,
                                         std::vector<Extent>& extents) const {
  // The label of a pixel of the drawing, which may be the preview enlarged.
  const auto at = [&](int x, int y) {
    return x < 0 || y < 0 ? std::int32_t{-1} : label(x / zoom, y / zoom);
  };
  for (int y = 0; y < preview_height * zoom; ++y) {
    for (int x = 0; x < preview_width * zoom; ++x) {
      const std::int32_t here = at(x, y);
      if (here < 0) continue;
      if (pass == 0) extents[static_cast<std::size_t>(here)].add(x, y);
      if (at(x - 1, y) != here || at(x + 1, y) != here || at(x, y - 1) != here ||
          at(x, y + 1) != here) {
        canvas.dot(x + pass, y + pass, colour);
      }
    }
  }
}

// Ids where they fit inside their region's extent on the preview.
void RegionOutlines::State::draw_ids(Canvas& canvas, const std::vector<Extent>& extents,
                                     int text_scale) const {
  for (std::size_t i = 0; i < set.size(); ++i) {
    const Extent& e = extents[i];
    if (e.n == 0) continue;
    const std::string& id = set.region(i).id;
    const int text_width = static_cast<int>(id.size()) * 6 * text_scale - text_scale;
    const int text_height = 7 * text_scale;
    if (text_width + 4 > e.x1 - e.x0 || text_height + 4 > e.y1 - e.y0) continue;
    const int left =
        static_cast<int>(std::lround(e.sx / static_cast<double>(e.n))) - text_width / 2;
    const int top =
        static_cast<int>(std::lround(e.sy / static_cast<double>(e.n))) - text_height / 2;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) canvas.text(id, left + dx, top + dy, text_scale, kShadow);
    }
    canvas.text(id, left, top, text_scale, kText);
  }
}

void RegionOutlines::draw(Image24& preview, int zoom) const {
  const State& s = *state_;
  Canvas canvas(preview);
  const double scale = static_cast<double>(zoom) / s.block;
  std::vector<Extent> extents(s.set.size());
  // Outlines: a dark shadow one pixel down and right, then the line, so that they show
  // on light and dark pictures alike.
  for (const int pass : {1, 0}) {
    const Colour colour = pass == 1 ? kShadow : kOutline;
    for (std::size_t i = 0; i < s.set.size(); ++i) {
      const regions::Region& region = s.set.region(i);
      if (region.shape == regions::Shape::Polygon) {
        s.draw_polygon(canvas, region, scale, colour, pass, extents[i]);
      } else if (region.shape == regions::Shape::PictureGrid) {
        s.draw_tile(canvas, region, scale, colour, pass, extents[i]);
      }
    }
    if (!s.labels.empty()) s.draw_rasters(canvas, zoom, colour, pass, extents);
  }
  s.draw_ids(canvas, extents, std::max(preview.width(), preview.height()) >= 1200 ? 2 : 1);
}

struct OverlayBuilder::State {
  OverlayOptions options;
  Preview preview;
  RegionOutlines outlines;
  Image24 scratch;  // a band through the view
  Image24 zoomed;   // a small picture enlarged, so that its outlines and ids can be read
  int picture_width;
  int picture_height;

  State(const regions::RegionSet& set, int width, int height, OverlayOptions o)
      : options(o),
        preview(width, height, o.max_side),
        outlines(set, width, height, preview.block()),
        picture_width(width),
        picture_height(height) {}
};

OverlayBuilder::OverlayBuilder(const regions::RegionSet& set, int width, int height,
                               OverlayOptions options) {
  if (const std::optional<Message> misfit = set.misfit(width, height)) {
    throw Error(ErrorKind::Unsupported, *misfit);
  }
  state_ = std::make_unique<State>(set, width, height, options);
}

OverlayBuilder::~OverlayBuilder() = default;

void OverlayBuilder::add(const ConstPixelRows& rows, int first_row) {
  State& s = *state_;
  s.outlines.add_rows(first_row, rows.height);
  if (!s.options.view) {
    s.preview.add(rows, first_row);
    return;
  }
  s.scratch.reshape(rows.width, rows.height);
  for (int y = 0; y < rows.height; ++y) {
    std::copy(rows.row(y), rows.row(y) + std::ptrdiff_t{rows.width} * 3, s.scratch.rows().row(y));
  }
  views::view_pass(s.scratch.rows(), s.options.view->kind, s.options.view->class_number);
  s.preview.add(std::as_const(s.scratch).rows(), first_row);
}

// The whole-number factor that brings a picture smaller than max_side closer to it, at
// most 8, so that a small picture's regions are not drawn over a few pixels each.
int zoom_for(int width, int height, int max_side) {
  const int long_side = std::max(width, height);
  if (long_side <= 0) return 1;
  return std::clamp(max_side / long_side, 1, 8);
}

Image24 enlarged(const Image24& image, int zoom) {
  Image24 out(image.width() * zoom, image.height() * zoom);
  for (int y = 0; y < out.height(); ++y) {
    const std::uint8_t* src = image.rows().row(y / zoom);
    std::uint8_t* dst = out.rows().row(y);
    for (int x = 0; x < out.width(); ++x) std::copy_n(src + (x / zoom) * 3, 3, dst + x * 3);
  }
  return out;
}

Image24& OverlayBuilder::finish() {
  State& s = *state_;
  const int zoom =
      s.preview.block() == 1 ? zoom_for(s.picture_width, s.picture_height, s.options.max_side) : 1;
  if (zoom > 1) s.zoomed = enlarged(s.preview.image(), zoom);
  Image24& image = zoom > 1 ? s.zoomed : s.preview.image();
  s.outlines.draw(image, zoom);
  return image;
}

Image24 overlay(const std::filesystem::path& path, const regions::RegionSet& set,
                const OverlayOptions& options) {
  std::unique_ptr<OverlayBuilder> builder;
  Placements placements;  // regions in map coordinates, placed on this picture
  pictures::stream(
      path,
      [&](const pictures::Info& info) {
        builder = std::make_unique<OverlayBuilder>(placements.for_picture(set, path, info.format),
                                                   info.width, info.height, options);
      },
      [&](const pictures::Band& band) { builder->add(band.rows, band.first_row); },
      {.max_pixels = options.max_pixels});
  if (!builder) throw Error(ErrorKind::Truncated, message(chromvale::texts::kFileEmpty));
  Image24 out = std::move(builder->finish());
  return out;
}

}  // namespace chromvale::batch
