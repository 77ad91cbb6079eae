// SPDX-License-Identifier: MIT
// Turning handed-over rows into runs. The rows object never throws into the caller's
// reader: a fault is kept, later rows are ignored, and it is thrown once the reader is
// done, so that a reader needs no care about exceptions from its own callback. A reader's
// own error is passed on with the file's name and the reader's kind.
#include "raster.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "texts.h"

namespace chromvale::regions::detail {
namespace {

// Checks the order of the size and the rows, and leaves each row's pixels to take().
class Collector : public RasterRows {
 public:
  explicit Collector(std::filesystem::path path) : path_(std::move(path)) {}

  void size(int width, int height) override {
    if (sized_) return fault(MessageId::RasterOutOfOrder, name());
    sized_ = true;
    width_ = width;
    height_ = height;
    if (width <= 0 || height <= 0) {
      fault(MessageId::RasterEmpty, name(), std::to_string(width), std::to_string(height));
    }
  }

  void row(int y, const std::uint8_t* bgr) override {
    if (fault_) return;
    if (!sized_ || y != rows_ || y >= height_) return fault(MessageId::RasterOutOfOrder, name());
    take(y, bgr);
    ++rows_;
  }

  // Throws the first fault, or that rows are missing.
  void finish() const {
    if (fault_) throw *fault_;
    if (!sized_) fail(MessageId::RasterEmpty, name(), "0", "0");
    if (rows_ != height_) {
      fail(MessageId::RasterRowsMissing, name(), std::to_string(rows_), std::to_string(height_));
    }
  }

  [[nodiscard]] RasterSource source(RasterKind kind) const {
    return {path_, kind, width_, height_};
  }

 protected:
  virtual void take(int y, const std::uint8_t* bgr) = 0;

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] std::string name() const { return utf8(path_); }

  // Keeps the first fault, to be thrown when the reader is done.
  template <class... Args>
  void fault(MessageId id, const Args&... args) {
    if (!fault_) fault_.emplace(kind_of(id), compose(id, args...));
  }

 private:
  std::filesystem::path path_;
  bool sized_ = false;
  int width_ = 0;
  int height_ = 0;
  int rows_ = 0;
  std::optional<Error> fault_;
};

// A mask's pixels are inside when any of blue, green and red is non-zero (or, for
// MaskInside::Zero, when all three are zero).
class MaskRows final : public Collector {
 public:
  MaskRows(std::filesystem::path path, MaskInside inside)
      : Collector(std::move(path)), inside_(inside == MaskInside::Nonzero) {}

  RasterGeometry geometry;

 private:
  void take(int y, const std::uint8_t* bgr) override {
    int x = 0;
    while (x < width()) {
      while (x < width() && !inside(bgr + 3 * x)) ++x;
      const int begin = x;
      while (x < width() && inside(bgr + 3 * x)) ++x;
      if (begin < x) {
        geometry.runs.push_back({y, begin, x});
        geometry.pixels += x - begin;
      }
    }
  }

  [[nodiscard]] bool inside(const std::uint8_t* p) const {
    return ((p[0] | p[1] | p[2]) != 0) == inside_;
  }

  bool inside_;
};

// A label picture's pixels are grey; each non-zero grey value is a region.
class LabelRows final : public Collector {
 public:
  explicit LabelRows(std::filesystem::path path) : Collector(std::move(path)) {}

  std::array<RasterGeometry, 256> by_value;

 private:
  void take(int y, const std::uint8_t* bgr) override {
    int x = 0;
    while (x < width()) {
      const std::uint8_t* p = bgr + 3 * x;
      if (p[0] != p[1] || p[1] != p[2]) return not_grey(x, y, p);
      const int value = p[0];
      const int begin = x;
      while (x < width() && same(bgr + 3 * x, value)) ++x;
      if (value != 0) {
        by_value[value].runs.push_back({y, begin, x});
        by_value[value].pixels += x - begin;
      }
    }
  }

  static bool same(const std::uint8_t* p, int value) {
    return p[0] == value && p[1] == value && p[2] == value;
  }

  void not_grey(int x, int y, const std::uint8_t* p) {
    fault(MessageId::LabelsNotOneBand, name(), std::to_string(x), std::to_string(y),
          std::to_string(p[0]), std::to_string(p[1]), std::to_string(p[2]));
  }
};

// Runs the reader, passing its error on as ours with the file's name.
void read_into(const std::filesystem::path& path, const RasterReader& read_raster, Collector& rows,
               MessageId unreadable) {
  try {
    read_raster(path, rows);
  } catch (const chromvale::Error& e) {
    fail_as(e.kind(), unreadable, utf8(path), e.message());
  } catch (const std::bad_alloc&) {
    fail_as(ErrorKind::Memory, unreadable, utf8(path), message(chromvale::texts::kOutOfMemory));
  }
  rows.finish();
}

}  // namespace

RasterRead read_mask(const std::filesystem::path& path, MaskInside inside,
                     const RasterReader& read_raster) {
  MaskRows rows(path, inside);
  read_into(path, read_raster, rows, MessageId::MaskUnreadable);
  RasterRead read{rows.source(RasterKind::Mask), {0}, {}};
  read.regions.push_back(std::move(rows.geometry));
  return read;
}

RasterRead read_labels(const std::filesystem::path& path, const RasterReader& read_raster) {
  LabelRows rows(path);
  read_into(path, read_raster, rows, MessageId::LabelsUnreadable);
  RasterRead read{rows.source(RasterKind::Labels), {}, {}};
  for (int value = 1; value < 256; ++value) {
    if (rows.by_value[value].runs.empty()) continue;
    read.values.push_back(value);
    read.regions.push_back(std::move(rows.by_value[value]));
  }
  return read;
}

}  // namespace chromvale::regions::detail
