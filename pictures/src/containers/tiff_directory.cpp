// SPDX-License-Identifier: MIT
// The header gives the byte order ("II" or "MM"), the kind (42 classic, 43 BigTIFF) and the
// first directory's offset; the directory is a count of entries, each a tag, a type, a
// count and the values themselves where they fit in the entry (4 bytes, 8 in a BigTIFF),
// else their offset. A field of a type with no size is skipped, as libtiff skips it, and so
// is one that claims more values than the file has bytes.
#include "containers/tiff_directory.h"

#include <tiff.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace chromvale::pictures::detail {
namespace {

// The bytes of one value of a field type; 0 for a type that has no size.
std::uint64_t type_bytes(std::uint64_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD:
      return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      return 8;
    default:
      return 0;
  }
}

// One field: its values' type and count, and where they are.
struct Field {
  std::uint64_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t at = 0;
};

class Walk {
 public:
  explicit Walk(FileWindow& file) : file_(file) {}

  TiffFacts facts() {
    TiffFacts out;
    out.end = directory() && blocks() ? StructureEnd::Whole : StructureEnd::FileEnds;
    out.nodata_tag = nodata_tag_;
    out.mask_page = out.end == StructureEnd::Whole && mask_page();
    return out;
  }

 private:
  // Whether one of the directories after the first (up to kMostPages of them) is a mask.
  bool mask_page() {
    std::uint64_t at = next_;
    for (int page = 0; page < kMostPages && at != 0 && at < file_.size(); ++page) {
      const std::optional<std::uint64_t> entries = number(at, big_ ? 8 : 2);
      if (!entries || *entries > file_.size() / entry_bytes()) return false;
      const std::uint64_t first = at + (big_ ? 8 : 2);
      for (std::uint64_t i = 0; i < *entries; ++i) {
        const std::uint64_t e = first + i * entry_bytes();
        const std::optional<std::uint64_t> tag = number(e, 2);
        if (!tag) return false;
        if (*tag != TIFFTAG_SUBFILETYPE) continue;
        const std::optional<std::uint64_t> type = number(e + 2, 2);
        const std::size_t size = type && *type == TIFF_SHORT ? 2 : 4;
        const std::optional<std::uint64_t> kind = number(e + 4 + offset_bytes(), size);
        if (kind && (*kind & FILETYPE_MASK) != 0) return true;
      }
      const std::optional<std::uint64_t> next =
          number(first + *entries * entry_bytes(), offset_bytes());
      if (!next || *next <= at) return false;  // no loops
      at = *next;
    }
    return false;
  }

 private:
  std::optional<std::uint64_t> number(std::uint64_t at, std::size_t count) {
    return file_.number(at, count, order_);
  }
  std::optional<std::uint64_t> value(const Field& field, std::uint64_t i) {
    const std::uint64_t size = type_bytes(field.type);
    return number(field.at + i * size, static_cast<std::size_t>(size));
  }

  // The header and the first directory, every field's values within the file.
  bool directory() {
    const std::uint8_t* mark = file_.at(0, 2);
    if (mark == nullptr) return false;
    order_ = mark[0] == 'M' ? ByteOrder::Big : ByteOrder::Little;
    const std::optional<std::uint64_t> version = number(2, 2);
    if (!version) return false;
    const bool big = *version == 43;
    big_ = big;
    const std::uint64_t entry_bytes = this->entry_bytes();
    const std::uint64_t inline_bytes = big ? 8 : 4;
    const std::size_t offset_bytes = this->offset_bytes();
    const std::optional<std::uint64_t> at = number(big ? 8 : 4, offset_bytes);
    if (!at) return false;
    const std::optional<std::uint64_t> entries = number(*at, big ? 8 : 2);
    if (!entries) return false;
    const std::uint64_t first = *at + (big ? 8 : 2);
    if (*entries > file_.size() / entry_bytes) return false;  // more entries than bytes
    if (!file_.holds(first, *entries * entry_bytes + offset_bytes)) return false;
    next_ = number(first + *entries * entry_bytes, offset_bytes).value_or(0);
    for (std::uint64_t i = 0; i < *entries; ++i) {
      const std::uint64_t e = first + i * entry_bytes;
      const std::optional<std::uint64_t> tag = number(e, 2);
      const std::optional<std::uint64_t> type = number(e + 2, 2);
      const std::optional<std::uint64_t> count = number(e + 4, offset_bytes);
      if (!tag || !type || !count) return false;
      const std::uint64_t size = type_bytes(*type);
      if (size == 0 || *count > file_.size()) continue;
      Field field{*type, *count, e + 4 + offset_bytes};
      if (size * *count > inline_bytes) {
        const std::optional<std::uint64_t> values = number(field.at, offset_bytes);
        if (!values || !file_.holds(*values, size * *count)) return false;
        field.at = *values;
      }
      keep(*tag, field);
    }
    return true;
  }

  void keep(std::uint64_t tag, const Field& field) {
    if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS) offsets_ = field;
    if (tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS) counts_ = field;
    if (tag == TIFFTAG_JPEGIFOFFSET) jpeg_at_ = field;
    if (tag == TIFFTAG_JPEGIFBYTECOUNT) jpeg_bytes_ = field;
    if (tag == kGdalNodata) nodata_tag_ = true;
  }

  // Every strip or tile as long as its byte count says, and an old-style JPEG's
  // interchange stream, within the file.
  bool blocks() {
    if (offsets_ && counts_) {
      for (std::uint64_t i = 0; i < std::min(offsets_->count, counts_->count); ++i) {
        const std::optional<std::uint64_t> at = value(*offsets_, i);
        const std::optional<std::uint64_t> length = value(*counts_, i);
        if (!at || !length) return false;
        if (*length > 0 && !file_.holds(*at, *length)) return false;
      }
    }
    if (jpeg_at_ && jpeg_bytes_) {
      const std::optional<std::uint64_t> at = value(*jpeg_at_, 0);
      const std::optional<std::uint64_t> length = value(*jpeg_bytes_, 0);
      if (at && length && !file_.holds(*at, *length)) return false;
    }
    return true;
  }

  [[nodiscard]] std::uint64_t entry_bytes() const { return big_ ? 20 : 12; }
  [[nodiscard]] std::size_t offset_bytes() const { return big_ ? 8 : 4; }

  static constexpr std::uint64_t kGdalNodata = 42113;
  static constexpr int kMostPages = 16;

  FileWindow& file_;
  ByteOrder order_ = ByteOrder::Little;
  bool big_ = false;
  std::uint64_t next_ = 0;  // the offset of the directory after the first
  bool nodata_tag_ = false;
  std::optional<Field> offsets_, counts_, jpeg_at_, jpeg_bytes_;
};

}  // namespace

TiffFacts walk_tiff(FileWindow& file) {
  return Walk(file).facts();
}

}  // namespace chromvale::pictures::detail
