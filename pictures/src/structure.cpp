// SPDX-License-Identifier: MIT
// Walking each format's container to see whether the file ends before it does. Every walk
// reads a few bytes at a time through one window of the file, skips over what a length
// field claims instead of reading it, and answers "cut" only when the end of the file
// comes first: a field that makes no sense (a length below its own header, a byte that
// starts no block) ends the walk as "not cut", since such a file is damaged, not short.
#include "structure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace chromvale::pictures::detail {
namespace {

// A read-only view of the file through a window of kWindow bytes, moved as the walk goes.
class File {
 public:
  explicit File(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<std::uint64_t>(info.st_size);
      ok_ = true;
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Whether the file holds the bytes [at, at + count).
  [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t count) const {
    return at <= size_ && count <= size_ - at;
  }

  // The byte at `at`; nothing past the end, or when reading fails.
  std::optional<std::uint8_t> byte(std::uint64_t at) {
    if (at >= size_ || !fill(at)) return std::nullopt;
    return window_[at - start_];
  }

  // count bytes (at most 8) at `at` into out; false past the end, or when reading fails.
  bool bytes(std::uint64_t at, std::size_t count, std::uint8_t* out) {
    if (!holds(at, count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const auto b = byte(at + i);
      if (!b) return false;
      out[i] = *b;
    }
    return true;
  }

  // An unsigned integer of count bytes (1, 2, 4 or 8), little- or big-endian.
  std::optional<std::uint64_t> number(std::uint64_t at, std::size_t count, bool big_endian) {
    std::array<std::uint8_t, 8> raw{};
    if (!bytes(at, count, raw.data())) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t from = big_endian ? i : count - 1 - i;
      v = (v << 8) | raw[from];
    }
    return v;
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{64} << 10;

  bool fill(std::uint64_t at) {
    if (at >= start_ && at < start_ + length_) return true;
    window_.resize(kWindow);
    start_ = at;
    length_ = 0;
    while (length_ < kWindow) {
      const ssize_t n = ::pread(fd_, window_.data() + length_, kWindow - length_,
                                static_cast<off_t>(start_ + length_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      length_ += static_cast<std::size_t>(n);
    }
    return length_ > 0;
  }

  int fd_;
  bool ok_ = false;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

// Segments with their lengths, and the entropy-coded data after each start of scan, up
// to the end-of-image marker.
bool jpeg_cut(File& f) {
  std::uint64_t at = 2;  // after the start-of-image marker
  for (;;) {
    const auto first = f.byte(at);
    if (!first) return true;
    if (*first != 0xFF) return false;
    std::optional<std::uint8_t> marker;
    do {  // fill bytes: any number of 0xFF before the marker's code
      marker = f.byte(++at);
      if (!marker) return true;
    } while (*marker == 0xFF);
    ++at;
    const std::uint8_t m = *marker;
    if (m == 0xD9) return false;  // end of image
    if (m == 0) return false;     // a stuffed zero outside entropy-coded data
    if ((m >= 0xD0 && m <= 0xD8) || m == 0x01) continue;  // markers without a length
    const auto length = f.number(at, 2, true);
    if (!length) return true;
    if (*length < 2) return false;
    if (!f.holds(at, *length)) return true;
    at += *length;
    if (m != 0xDA) continue;
    // Entropy-coded data: a 0xFF is a marker unless a 0 or a restart code follows it.
    for (;;) {
      const auto b = f.byte(at);
      if (!b) return true;
      if (*b != 0xFF) {
        ++at;
        continue;
      }
      const auto next = f.byte(at + 1);
      if (!next) return true;
      if (*next == 0 || (*next >= 0xD0 && *next <= 0xD7)) {
        at += 2;
        continue;
      }
      if (*next == 0xFF) {
        ++at;
        continue;
      }
      break;  // a marker: the walk goes on from it
    }
  }
}

// Chunks of length, type, data and check, up to IEND.
bool png_cut(File& f) {
  std::uint64_t at = 8;
  for (;;) {
    const auto length = f.number(at, 4, true);
    std::array<std::uint8_t, 4> type{};
    if (!length || !f.bytes(at + 4, 4, type.data())) return true;
    if (*length > 0x7FFFFFFF) return false;
    if (!f.holds(at, 12 + *length)) return true;
    if (std::memcmp(type.data(), "IEND", 4) == 0) return false;
    at += 12 + *length;
  }
}

// Sub-blocks: a length byte and as many bytes, up to a length of 0. Sets `at` after them;
// false when the file ends first.
bool gif_sub_blocks(File& f, std::uint64_t& at) {
  for (;;) {
    const auto n = f.byte(at);
    if (!n) return false;
    at += 1 + *n;
    if (*n == 0) return true;
  }
}

// The screen descriptor and its colour table, then extensions and images up to the
// trailer.
bool gif_cut(File& f) {
  const auto flags = f.byte(10);
  if (!flags || !f.holds(0, 13)) return true;
  std::uint64_t at = 13;
  if ((*flags & 0x80) != 0) at += 3u << ((*flags & 7) + 1);
  for (;;) {
    const auto introducer = f.byte(at);
    if (!introducer) return true;
    if (*introducer == 0x3B) return false;  // the trailer
    if (*introducer == 0x21) {
      at += 2;  // the introducer and the extension's label
    } else if (*introducer == 0x2C) {
      const auto image_flags = f.byte(at + 9);
      if (!image_flags) return true;
      at += 10;
      if ((*image_flags & 0x80) != 0) at += 3u << ((*image_flags & 7) + 1);
      at += 1;  // the code size
    } else {
      return false;
    }
    if (!gif_sub_blocks(f, at)) return true;
  }
}

// The RIFF container's size, and each chunk's within it.
bool webp_cut(File& f) {
  const auto riff = f.number(4, 4, false);
  if (!riff) return true;
  if (*riff < 4) return false;
  if (!f.holds(0, 8 + *riff)) return true;
  const std::uint64_t end = 8 + *riff;
  for (std::uint64_t at = 12; at < end;) {
    const auto length = f.number(at + 4, 4, false);
    if (!length) return true;
    if (!f.holds(at, 8 + *length)) return true;
    at += 8 + *length + (*length & 1);
  }
  return false;
}

// The top-level boxes: each one's size, in 32 or 64 bits, within the file.
bool heif_cut(File& f) {
  for (std::uint64_t at = 0; at < f.size();) {
    const auto size32 = f.number(at, 4, true);
    if (!size32) return true;
    std::uint64_t size = *size32;
    if (size == 0) return false;  // the last box, to the end of the file
    if (size == 1) {
      const auto size64 = f.number(at + 8, 8, true);
      if (!size64) return true;
      size = *size64;
    }
    if (size < 8) return false;
    if (!f.holds(at, size)) return true;
    at += size;
  }
  return false;
}

// The bytes of one value of a TIFF field type; 0 for a type that has no size.
std::uint64_t tiff_type_bytes(std::uint64_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:
      return 0;
  }
}

// One field of a TIFF directory: its values' type and count, and where they are (in the
// entry itself when they fit there).
struct TiffField {
  std::uint64_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t at = 0;
};

// The first directory of a classic or big TIFF: the directory itself and every field's
// values within the file, then every strip or tile of the first page, each as long as its
// byte count says, and an old-style JPEG's interchange stream.
bool tiff_cut(File& f) {
  std::array<std::uint8_t, 2> order{};
  if (!f.bytes(0, 2, order.data())) return true;
  const bool big_endian = order[0] == 'M';
  const auto version = f.number(2, 2, big_endian);
  if (!version) return true;
  const bool big = *version == 43;
  const std::uint64_t entry_bytes = big ? 20 : 12;
  const std::uint64_t inline_bytes = big ? 8 : 4;
  const std::size_t offset_bytes = big ? 8 : 4;
  const auto directory = f.number(big ? 8 : 4, offset_bytes, big_endian);
  if (!directory) return true;
  const auto entries = f.number(*directory, big ? 8 : 2, big_endian);
  if (!entries) return true;
  const std::uint64_t first_entry = *directory + (big ? 8 : 2);
  if (*entries > f.size() / entry_bytes) return true;  // more entries than bytes
  if (!f.holds(first_entry, *entries * entry_bytes + offset_bytes)) return true;

  std::optional<TiffField> offsets, counts, jpeg_at, jpeg_length;
  for (std::uint64_t i = 0; i < *entries; ++i) {
    const std::uint64_t e = first_entry + i * entry_bytes;
    const auto tag = f.number(e, 2, big_endian);
    const auto type = f.number(e + 2, 2, big_endian);
    const auto count = f.number(e + 4, offset_bytes, big_endian);
    if (!tag || !type || !count) return true;
    const std::uint64_t size = tiff_type_bytes(*type);
    if (size == 0 || *count > f.size()) continue;  // libtiff skips fields it cannot type
    TiffField field{*type, *count, e + 4 + offset_bytes};
    if (size * *count > inline_bytes) {
      const auto values = f.number(field.at, offset_bytes, big_endian);
      if (!values) return true;
      if (!f.holds(*values, size * *count)) return true;
      field.at = *values;
    }
    if (*tag == 273 || *tag == 324) offsets = field;
    if (*tag == 279 || *tag == 325) counts = field;
    if (*tag == 513) jpeg_at = field;
    if (*tag == 514) jpeg_length = field;
  }
  const auto value = [&](const TiffField& field, std::uint64_t i) {
    return f.number(field.at + i * tiff_type_bytes(field.type),
                    static_cast<std::size_t>(tiff_type_bytes(field.type)), big_endian);
  };
  if (offsets && counts) {
    for (std::uint64_t i = 0; i < std::min(offsets->count, counts->count); ++i) {
      const auto at = value(*offsets, i);
      const auto length = value(*counts, i);
      if (!at || !length) return true;
      if (*length > 0 && !f.holds(*at, *length)) return true;
    }
  }
  if (jpeg_at && jpeg_length) {
    const auto at = value(*jpeg_at, 0);
    const auto length = value(*jpeg_length, 0);
    if (at && length && !f.holds(*at, *length)) return true;
  }
  return false;
}

// Signatures, with the count of bytes each needs to be told apart.
struct Signature {
  std::string_view bytes;
  const char* format;
};
constexpr std::array kSignatures = {
    Signature{std::string_view("\xFF\xD8\xFF", 3), "jpeg"},
    Signature{std::string_view("\x89PNG\r\n\x1A\n", 8), "png"},
    Signature{std::string_view("II*\0", 4), "tiff"},
    Signature{std::string_view("MM\0*", 4), "tiff"},
    Signature{std::string_view("II+\0", 4), "tiff"},
    Signature{std::string_view("MM\0+", 4), "tiff"},
    Signature{std::string_view("GIF87a", 6), "gif"},
    Signature{std::string_view("GIF89a", 6), "gif"},
};

}  // namespace

std::optional<JpegFrame> jpeg_frame(const std::filesystem::path& path) {
  File f(path);
  if (!f.ok()) return std::nullopt;
  // The segments after the start-of-image marker, up to the first start of frame.
  for (std::uint64_t at = 2;;) {
    const auto first = f.byte(at);
    const auto marker = f.byte(at + 1);
    if (!first || !marker || *first != 0xFF) return std::nullopt;
    const std::uint8_t m = *marker;
    if (m == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return std::nullopt;  // a scan, or the end, before any frame
    const auto length = f.number(at + 2, 2, true);
    if (!length || *length < 2) return std::nullopt;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      const auto precision = f.byte(at + 4);
      if (!precision) return std::nullopt;
      const int process = m & 0x0F;
      return JpegFrame{.precision = *precision,
                       .lossless = (process & 3) == 3,
                       .hierarchical = (process & 7) >= 5};
    }
    at += 2 + *length;
  }
}

bool cut_short(const std::filesystem::path& path, std::string_view format) {
  File f(path);
  if (!f.ok()) return false;
  if (format == "jpeg") return jpeg_cut(f);
  if (format == "png") return png_cut(f);
  if (format == "gif") return gif_cut(f);
  if (format == "webp") return webp_cut(f);
  if (format == "heif") return heif_cut(f);
  if (format == "tiff") return tiff_cut(f);
  return false;
}

const char* format_by_signature(const std::filesystem::path& path) {
  File f(path);
  std::array<std::uint8_t, 12> head{};
  std::size_t n = 0;
  while (n < head.size()) {
    const auto b = f.byte(n);
    if (!b) break;
    head[n++] = *b;
  }
  const std::string_view start(reinterpret_cast<const char*>(head.data()), n);
  // A file shorter than a signature but as far as it goes the same is that format, cut;
  // three bytes at least, so that two bytes of anything are not taken for a picture.
  for (const Signature& s : kSignatures) {
    const std::size_t common = std::min(s.bytes.size(), start.size());
    if (common >= 3 && start.substr(0, common) == s.bytes.substr(0, common)) return s.format;
  }
  if (start.starts_with("RIFF") && (n < 12 || start.substr(8, 4) == "WEBP")) return "webp";
  if (n >= 8 && start.substr(4, 4) == "ftyp") return "heif";
  return nullptr;
}

}  // namespace chromvale::pictures::detail
