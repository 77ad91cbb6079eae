// SPDX-License-Identifier: MIT
// The Scanner. Every region that has pixels on the picture gets a start: the first and
// the end row it holds there. Starts are sorted by first row, so each row takes in the
// regions that begin on it and drops those that have ended, and costs only the regions
// it crosses. A region while it is crossed keeps a walk: fixed columns for a rectangle or
// a tile, a cursor into the runs of a raster, or the edges of a polygon that cross the
// current row, each stepping to the next row's crossing by additions. Within a window of
// the picture, only the regions whose rows and columns reach into it get a start.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include "chromvale/regions.h"
#include "data.h"
#include "fixed_point.h"

namespace chromvale::regions {
namespace {

using detail::Edge;
using detail::EdgeCursor;
using detail::PolygonGeometry;
using detail::RasterGeometry;
using detail::RasterRun;

// The columns [begin, end) that spans are clipped to: the picture's, or a window's.
struct Clip {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Appends [begin, end) clipped, joined to the region's span before it when they touch;
// nothing when it is empty.
void emit(std::uint32_t region, std::int64_t begin, std::int64_t end, Clip clip,
          std::vector<Span>& out) {
  begin = std::max<std::int64_t>(begin, clip.begin);
  end = std::min<std::int64_t>(end, clip.end);
  if (begin >= end) return;
  if (!out.empty() && out.back().region == region && out.back().end == begin) {
    out.back().end = static_cast<std::int32_t>(end);
    return;
  }
  out.push_back({region, static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end)});
}

// The same columns in every row: a rectangle or a tile.
struct ColumnsWalk {
  std::int64_t begin = 0;
  std::int64_t end = 0;

  void spans(std::int64_t /*y*/, std::uint32_t region, Clip clip, std::vector<Span>& out,
             std::vector<std::int64_t>& /*scratch*/) {
    emit(region, begin, end, clip, out);
  }
};

struct RasterWalk {
  const std::vector<RasterRun>* runs = nullptr;
  std::size_t next = 0;

  void spans(std::int64_t y, std::uint32_t region, Clip clip, std::vector<Span>& out,
             std::vector<std::int64_t>& /*scratch*/) {
    while (next < runs->size() && (*runs)[next].row < y) ++next;
    for (; next < runs->size() && (*runs)[next].row == y; ++next) {
      emit(region, (*runs)[next].begin, (*runs)[next].end, clip, out);
    }
  }
};

// The edges crossing the current row, taken in from the polygon's edges (sorted by first
// row) as the rows reach them; the row's spans pair the sorted crossing columns.
struct PolygonWalk {
  const PolygonGeometry* geometry = nullptr;
  std::size_t next_edge = 0;
  std::vector<EdgeCursor> edges;

  void spans(std::int64_t y, std::uint32_t region, Clip clip, std::vector<Span>& out,
             std::vector<std::int64_t>& columns) {
    advance(y);
    columns.clear();
    for (const EdgeCursor& edge : edges) columns.push_back(edge.column());
    std::sort(columns.begin(), columns.end());
    for (std::size_t i = 0; i + 1 < columns.size(); i += 2) {
      emit(region, columns[i], columns[i + 1], clip, out);
    }
  }

  void advance(std::int64_t y) {
    std::erase_if(edges, [y](const EdgeCursor& edge) { return edge.end_row() <= y; });
    for (EdgeCursor& edge : edges) edge.move_to(y);
    const std::vector<Edge>& all = geometry->edges;
    for (; next_edge < all.size() && all[next_edge].first_row <= y; ++next_edge) {
      if (all[next_edge].end_row > y) edges.emplace_back(all[next_edge], y);
    }
  }
};

using Walk = std::variant<ColumnsWalk, RasterWalk, PolygonWalk>;

struct Active {
  std::uint32_t region = 0;
  std::int64_t end_row = 0;
  Walk walk;
};

// The rows [first_row, end_row) a region holds on the picture.
struct Start {
  std::int64_t first_row = 0;
  std::int64_t end_row = 0;
  std::uint32_t region = 0;
};

// The columns a polygon may hold, from its edges' extent, one column wider on each side.
Clip polygon_columns(const PolygonGeometry& g) {
  if (g.edges.empty()) return {};
  std::int64_t low = g.edges.front().x1;
  std::int64_t high = low;
  for (const Edge& e : g.edges) {
    low = std::min({low, e.x1, e.x2});
    high = std::max({high, e.x1, e.x2});
  }
  return {(low >> detail::kFractionBits) - 1, (high >> detail::kFractionBits) + 2};
}

Clip raster_columns(const RasterGeometry& g) {
  if (g.runs.empty()) return {};
  Clip clip{g.runs.front().begin, g.runs.front().end};
  for (const RasterRun& run : g.runs) {
    clip.begin = std::min<std::int64_t>(clip.begin, run.begin);
    clip.end = std::max<std::int64_t>(clip.end, run.end);
  }
  return clip;
}

}  // namespace

struct Scanner::State {
  const RegionSet::Data& data;
  int width;
  int height;
  PixelWindow window;
  Clip clip;
  std::vector<Start> starts;  // by first row, then region
  std::size_t next = 0;
  std::vector<Active> active;  // by region
  std::vector<Start> fresh;
  std::vector<Active> merged;
  std::vector<std::int64_t> columns;
  int last_row = -1;

  State(const RegionSet::Data& d, int w, int h, PixelWindow win)
      : data(d), width(w), height(h), window(win), clip{win.x0, win.x1} {
    if (data.map) {
      throw std::logic_error("Scanner: regions in map coordinates must be placed first");
    }
    index();
  }

  // The rows and, for fixed columns, the columns a region holds on the picture.
  void index() {
    for (std::size_t i = 0; i < data.regions.size(); ++i) {
      const auto region = static_cast<std::uint32_t>(i);
      const auto [first, end] =
          std::visit([&](const auto& g) { return rows_of(region, g); }, data.geometry[i]);
      const std::int64_t clipped_first = std::max<std::int64_t>(first, window.y0);
      const std::int64_t clipped_end = std::min<std::int64_t>(end, window.y1);
      if (clipped_first < clipped_end) starts.push_back({clipped_first, clipped_end, region});
    }
    std::stable_sort(starts.begin(), starts.end(),
                     [](const Start& a, const Start& b) { return a.first_row < b.first_row; });
  }

  [[nodiscard]] std::pair<std::int64_t, std::int64_t> rows_of(std::uint32_t /*region*/,
                                                              const PolygonGeometry& g) const {
    if (g.rect && !has_columns(g.rect->begin, g.rect->end)) return {0, 0};
    if (!whole_width()) {
      const Clip extent = polygon_columns(g);
      if (!has_columns(extent.begin, extent.end)) return {0, 0};
    }
    return {g.first_row, g.end_row};
  }
  [[nodiscard]] std::pair<std::int64_t, std::int64_t> rows_of(
      std::uint32_t region, const detail::TileGeometry& /*g*/) const {
    const Region& r = data.regions[region];
    const detail::TileSpan cols = detail::tile_span(r.grid_col, r.grid_cols, width);
    if (!has_columns(cols.begin, cols.end)) return {0, 0};
    const detail::TileSpan rows = detail::tile_span(r.grid_row, r.grid_rows, height);
    return {rows.begin, rows.end};
  }
  [[nodiscard]] std::pair<std::int64_t, std::int64_t> rows_of(std::uint32_t /*region*/,
                                                              const RasterGeometry& g) const {
    if (g.runs.empty()) return {0, 0};
    if (!whole_width()) {
      const Clip extent = raster_columns(g);
      if (!has_columns(extent.begin, extent.end)) return {0, 0};
    }
    return {g.runs.front().row, std::int64_t{g.runs.back().row} + 1};
  }

  [[nodiscard]] bool whole_width() const { return clip.begin <= 0 && clip.end >= width; }

  [[nodiscard]] bool has_columns(std::int64_t begin, std::int64_t end) const {
    return std::max<std::int64_t>(begin, clip.begin) < std::min<std::int64_t>(end, clip.end);
  }

  [[nodiscard]] Walk walk_of(std::uint32_t region) const {
    const detail::Geometry& geometry = data.geometry[region];
    if (const auto* polygon = std::get_if<PolygonGeometry>(&geometry)) {
      if (polygon->rect) return ColumnsWalk{polygon->rect->begin, polygon->rect->end};
      return PolygonWalk{polygon, 0, {}};
    }
    if (const auto* raster = std::get_if<RasterGeometry>(&geometry)) {
      return RasterWalk{&raster->runs, 0};
    }
    const Region& r = data.regions[region];
    const detail::TileSpan cols = detail::tile_span(r.grid_col, r.grid_cols, width);
    return ColumnsWalk{cols.begin, cols.end};
  }

  // Drops the regions that ended above row y and takes in those that begin by it, keeping
  // the active regions in region order.
  void update_active(std::int64_t y) {
    std::erase_if(active, [y](const Active& a) { return a.end_row <= y; });
    fresh.clear();
    for (; next < starts.size() && starts[next].first_row <= y; ++next) {
      if (starts[next].end_row > y) fresh.push_back(starts[next]);
    }
    if (fresh.empty()) return;
    std::sort(fresh.begin(), fresh.end(),
              [](const Start& a, const Start& b) { return a.region < b.region; });
    merged.clear();
    merged.reserve(active.size() + fresh.size());
    std::size_t kept = 0;
    for (const Start& start : fresh) {
      while (kept < active.size() && active[kept].region < start.region) {
        merged.push_back(std::move(active[kept++]));
      }
      merged.push_back({start.region, start.end_row, walk_of(start.region)});
    }
    while (kept < active.size()) merged.push_back(std::move(active[kept++]));
    active.swap(merged);
  }
};

Scanner::Scanner(const RegionSet& set, int width, int height)
    : Scanner(set, width, height, PixelWindow{0, 0, width, height}) {}

Scanner::Scanner(const RegionSet& set, int width, int height, const PixelWindow& window)
    : state_(std::make_unique<State>(
          set.data(), width, height,
          PixelWindow{std::max(window.x0, 0), std::max(window.y0, 0), std::min(window.x1, width),
                      std::min(window.y1, height)})) {}

Scanner::~Scanner() = default;

void Scanner::row(int y, std::vector<Span>& out) {
  State& s = *state_;
  if (y < s.window.y0 || y >= s.window.y1 || y <= s.last_row) {
    throw std::out_of_range("Scanner::row: rows must increase and lie within the window");
  }
  out.clear();
  s.update_active(y);
  for (Active& a : s.active) {
    std::visit([&](auto& walk) { walk.spans(y, a.region, s.clip, out, s.columns); }, a.walk);
  }
  s.last_row = y;
}

}  // namespace chromvale::regions
