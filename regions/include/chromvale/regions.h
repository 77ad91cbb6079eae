// SPDX-License-Identifier: MIT
// Regions of a picture: the plots, quadrats, ROIs and tiles whose pixels are counted on
// their own. A region is a set of whole pixels: pixel (column c, row r) belongs to it when
// its centre (c + 0.5, r + 0.5) lies inside, in pixel coordinates with (0, 0) at the
// top-left corner of the top-left pixel, x to the right and y down.
//
// Polygons (rects and grid plots are polygons too) follow the scan-line rule, so that a
// centre exactly on an edge belongs to one side only: each row's centre line crosses the
// edges, each edge covering y_min <= y < y_max; the centres whose x lies in
// [x_enter, x_leave) between an entering and the next leaving crossing are inside,
// even-odd over all rings, so holes work. Regions that share an edge split its pixels,
// and the tiles of a grid add up to the whole picture. Vertices are held in fixed point
// (2^-32 pixel) and every decision is made in exact integer arithmetic.
//
// Masks and label pictures are regions too: their pixels are read once, when the regions
// are loaded, and kept as runs, so memory grows with the regions, not with the pictures
// measured. This library reads no picture itself: the caller hands the rows over.
//
// The polygons of GeoJSON, GeoPackage and shapefiles are regions as well, read through
// GDAL/OGR in the GDAL room (geo/). Their coordinates are map coordinates: such a
// set is placed on each picture by the picture's georeference (RegionSet::placed), which
// turns them into pixel coordinates before the rule above applies.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/error.h"
#include "chromvale/message.h"
#include "chromvale/wire.h"

namespace chromvale::regions {

struct Point {
  double x = 0;
  double y = 0;
};
// A closed ring; the last point joins the first (a repeated first point is dropped, and so
// is any point equal to the one before it).
using Ring = std::vector<Point>;

// A value carried from the regions file to the output, as its JSON value was.
struct FieldValue {
  enum class Kind { Missing, Text, Integer, Number, Boolean };
  Kind kind = Kind::Missing;
  std::string text;  // the text, or the number's or boolean's JSON literal as written
};

// What a region is made of.
enum class Shape {
  Polygon,      // rings in pixel coordinates (rects and grid plots included)
  PictureGrid,  // one tile of --grid COLSxROWS, placed on each picture by its size
  Raster,       // the pixels of a mask or one value of a label picture
};

struct Region {
  std::string id;
  std::vector<FieldValue> fields;  // one for each of RegionSet::field_names()
  Shape shape = Shape::Polygon;
  std::vector<Ring> rings;  // Polygon: the outer ring(s), then the holes
  // PictureGrid: the tile's row and column (from 0) of grid_rows x grid_cols.
  int grid_row = 0, grid_col = 0, grid_rows = 0, grid_cols = 0;
};

// Where a picture lies on the map: its affine geotransform in GDAL's order (the map point
// of pixel coordinates (c, r) is x = t0 + c * t1 + r * t2, y = t3 + c * t4 + r * t5) and its
// CRS as WKT, empty when the file names none.
struct Georeference {
  std::array<double, 6> transform{0, 1, 0, 0, 0, 1};
  std::string crs_wkt;
  std::string crs_name;  // for messages
  bool operator==(const Georeference&) const = default;
};

// The georeference of a GeoTIFF read through GDAL (its geotransform and CRS only, never
// its pixels), or nothing when the file is no TIFF or has no geotransform.
std::optional<Georeference> read_georeference(const std::filesystem::path& path);

// A window of a picture: the columns [x0, x1) of the rows [y0, y1).
struct PixelWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

// Every failure to load regions: a file that is not JSON, an unknown kind, a ring of
// fewer than three points, a self-crossing ring, a grid with zero rows, a mask that
// cannot be read. The message names the region (its id or position) where there is one.
class Error : public chromvale::Error {
 public:
  using chromvale::Error::Error;
};

// How a mask or label picture is handed over while the regions load: size first, then
// every row top to bottom. A row is width pixels of blue, green, red.
class RasterRows {
 public:
  virtual ~RasterRows() = default;
  virtual void size(int width, int height) = 0;
  virtual void row(int y, const std::uint8_t* bgr) = 0;
};
// Reads the picture at path into rows; throws chromvale::Error when it cannot be read.
using RasterReader = std::function<void(const std::filesystem::path& path, RasterRows& rows)>;

class RegionSet {
 public:
  RegionSet();
  RegionSet(RegionSet&&) noexcept;
  RegionSet& operator=(RegionSet&&) noexcept;
  ~RegionSet();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const Region& region(std::size_t i) const;
  // The names of the carried fields, in the order they first appear in the file.
  [[nodiscard]] const std::vector<std::string>& field_names() const;
  // Whether the last carried field is "made_valid", the reader's own mark of the geometries
  // it repaired (GeodataOptions::make_valid), rather than a field of the file.
  [[nodiscard]] bool marks_repairs() const;

  // Why a picture of this size cannot be measured with these regions (a mask of another
  // size), or nothing when it can.
  [[nodiscard]] std::optional<Message> misfit(int width, int height) const;

  // The pixels of region i on an unbounded grid, by the centre rule; for a PictureGrid
  // tile, on a picture of this size. A region's outside_pixels on a picture are this
  // less the pixels the Scanner gives it there.
  [[nodiscard]] std::int64_t total_pixels(std::size_t i, int width, int height) const;

  // The area of region i in the units of its coordinates: a polygon's own area (its outer
  // rings less their holes), in pixels for pixel coordinates and in the picture's CRS
  // units for a set placed on a georeferenced picture; the pixel count of a tile, a mask
  // or a label region.
  [[nodiscard]] double area(std::size_t i, int width, int height) const;

  // Whether the regions are in map coordinates (from a GeoJSON, GeoPackage or shapefile),
  // to be placed on each picture before they are scanned.
  [[nodiscard]] bool needs_placement() const;
  // The CRS of the map coordinates as WKT, or empty when there are none or the file names
  // no CRS.
  [[nodiscard]] const std::string& crs_wkt() const;
  // The same set in pixel coordinates of one picture: every point taken from the set's
  // CRS into the picture's (PROJ, through OGR, longitude before latitude for geographic
  // CRSs), then into pixels by the inverse geotransform. Without a georeference (geo is
  // null) the coordinates are taken as pixels when the file names no CRS; a set with a
  // CRS then throws Error, as it does when a point cannot be transformed. The set must
  // need placement; the ids, fields and order stay.
  [[nodiscard]] RegionSet placed(const Georeference* geo) const;

  // The set in the binary form of chromvale/wire.h, and the same set back: for a worker
  // process that measures with the set the runner loaded. Reading throws
  // std::length_error for bytes that were not written so.
  void write_to(wire::Writer& out) const;
  static RegionSet read_from(wire::Reader& in);

  // For the builders below and the file reader.
  struct Data;
  explicit RegionSet(std::unique_ptr<Data> data);
  [[nodiscard]] const Data& data() const { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

// The columns [begin, end) of one row that belong to one region, within the picture.
struct Span {
  std::uint32_t region = 0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
};

// Turns the regions into spans row by row, for one picture, in one pass from the top row
// down: each region becomes its spans only while the rows cross it, found through an
// index of the regions by their first row. Memory grows with the regions, not the picture.
class Scanner {
 public:
  // The picture must fit the regions (RegionSet::misfit gives nothing) and the set must
  // not need placement; the set must outlive the Scanner.
  Scanner(const RegionSet& set, int width, int height);
  // The same within a window of the picture: only the regions that reach into it are
  // walked, rows lie in [y0, y1) and spans are clipped to [x0, x1).
  Scanner(const RegionSet& set, int width, int height, const PixelWindow& window);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  ~Scanner();

  // Replaces out with the spans of row y, clipped to the picture; no span is empty. Rows
  // come in increasing order (0 <= y < height), else std::out_of_range; rows may be
  // skipped. The spans come grouped by region in region order; a region's spans of one row
  // are in increasing x and do not overlap or touch; different regions may overlap.
  void row(int y, std::vector<Span>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A regions file of our own: {"regions": [...]} with items {"rect": [x0, y0, x1, y1]},
// {"polygon": [[[x, y], ...], ...]}, {"grid": {"corners": ..., "rows": R, "cols": C,
// "inset": [FX, FY], "ids": [...]}}, {"mask": "PATH", "inside": "nonzero" | "zero"} and
// {"labels": "PATH"}, each with an optional "id" and "fields". Paths are relative to
// base (the regions file's folder).
//
// An id is a string or a whole number (given as its decimal text); by default a region's
// id is its item's 1-based place in the file. A grid takes no "id": its plots are
// "ROW-COL" from "1-1" at the top-left corner, row-major, or the R * C "ids" in that
// order; a labels item takes none either: its regions are its non-zero values, ascending.
// Ids need not differ. "fields" is an object of strings, numbers, booleans and nulls
// (null: Missing); a grid's or labels item's fields go to each of its regions. Corners are
// top-left, top-right, bottom-right, bottom-left at any angle; inset is [FX, FY], each in
// [0, 0.5), the share of a plot's width and height left out on each side. Every mask and
// label picture of one file has the same size. Unknown keys are refused, except at the top.
// A file is at most 64 MiB, nests at most 32 levels and makes at most 65536 regions.
RegionSet parse_regions(std::string_view json, const std::filesystem::path& base,
                        const RasterReader& read_raster);
// The same from a file.
RegionSet read_regions(const std::filesystem::path& path, const RasterReader& read_raster);

// How a GeoJSON, GeoPackage or shapefile becomes regions.
struct GeodataOptions {
  // The attribute field whose value is each region's id; empty: the feature id (FID).
  std::string id_field;
  // Repair invalid geometries with GEOS (OGR's MakeValid) instead of refusing them, and
  // carry a Boolean field "made_valid" saying which were repaired.
  bool make_valid = false;
  // Take the coordinates as pixel coordinates, whatever CRS the file names.
  bool pixel_coordinates = false;
};

// A regions file of any kind, the content deciding: a JSON object with "regions" is a
// file of our own (read as above, and the options must be the defaults); a GeoJSON, a
// GeoPackage or a shapefile is read through OGR: every feature of the first layer is a
// region, a polygon or multipolygon (a feature with no geometry is an empty region), with
// its other attribute fields carried. Invalid geometries are refused by name with the
// spot GEOS gives, unless options.make_valid.
RegionSet read_regions(const std::filesystem::path& path, const RasterReader& read_raster,
                       const GeodataOptions& options);
// A GeoJSON text as a GeoJSON file is read, its coordinates in the CRS given as WKT (empty:
// none), whatever the text says.
RegionSet parse_geojson(std::string_view geojson, const std::string& crs_wkt,
                        const GeodataOptions& options);

// The shorthands: --crop X0,Y0,X1,Y1 (one rect, id "crop"), --grid COLSxROWS (tiles over
// each whole picture, ids "ROW-COL", 1 to 1024 along each side), --mask FILE (one mask
// region, id "mask"). All throw Error for what they cannot make.
RegionSet crop_region(double x0, double y0, double x1, double y1);
RegionSet picture_grid(int cols, int rows);
enum class MaskInside { Nonzero, Zero };
RegionSet mask_region(const std::filesystem::path& path, MaskInside inside,
                      const RasterReader& read_raster);

}  // namespace chromvale::regions
