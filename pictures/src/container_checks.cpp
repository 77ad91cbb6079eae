// SPDX-License-Identifier: MIT
// The PNG chunk walk and the JPEG frame check. Both read the file through a small window
// of bytes, so that a walk costs reads of its headers, never of the data they describe,
// and a file of many tiny chunks costs one read per window rather than one per chunk.
#include "container_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// A read-only file seen through a window that moves to wherever a read asks for bytes
// outside it. A move reads kRead bytes (or the n asked for, if more): enough for the
// headers of many small chunks at once, little enough that a walk over large chunks
// copies only a few hundred bytes per chunk.
class Bytes {
 public:
  static constexpr std::size_t kWindow = 1024;
  static constexpr std::size_t kRead = 256;

  explicit Bytes(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<std::uint64_t>(info.st_size);
    }
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The file's size; 0 for a file that could not be opened, which no check then reads.
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // The n bytes (n <= kWindow) at offset, or null where the file ends before them or
  // cannot be read.
  const std::uint8_t* at(std::uint64_t offset, std::size_t n) {
    if (offset > size_ || n > size_ - offset) return nullptr;
    if (offset < start_ || offset + n > start_ + held_) {
      ssize_t got;
      do {
        got = ::pread(fd_, window_.data(), std::max(n, kRead), static_cast<off_t>(offset));
      } while (got < 0 && errno == EINTR);
      start_ = offset;
      held_ = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (held_ < n) return nullptr;
    }
    return window_.data() + (offset - start_);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  std::array<std::uint8_t, kWindow> window_{};
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t be16(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 8 | p[1];
}

bool letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// PNG: after the signature, chunks of a 4-byte length, a 4-byte type, the data and a
// 4-byte CRC, up to IEND. A chunk whose data and CRC would run past the end of the file
// is refused here: libpng would allocate its length first. The walk stops quietly where
// the bytes stop being chunk headers (a type that is not four letters, a header cut in
// two, IEND): libpng words those itself, and nothing after IEND is read by anyone.
void check_png(Bytes& file) {
  constexpr std::uint64_t kSignature = 8;
  constexpr std::uint64_t kHeader = 8;  // length and type
  constexpr std::uint64_t kCrc = 4;
  std::uint64_t offset = kSignature;
  while (const std::uint8_t* header = file.at(offset, kHeader)) {
    const std::uint8_t* type = header + 4;
    if (!std::all_of(type, type + 4, letter)) return;
    const std::string name(type, type + 4);
    if (name == "IEND") return;
    const std::uint64_t length = be32(header);
    const std::uint64_t left = file.size() - offset - kHeader;
    if (length + kCrc > left) {
      fail(MessageId::ChunkPastEnd,
           {"png", name, std::to_string(length), std::to_string(left < kCrc ? 0 : left - kCrc)});
    }
    offset += kHeader + length + kCrc;
  }
}

// Beyond this size of libjpeg's coefficient store a JPEG's frame must be one its bytes
// could hold; below it the cost is small whatever the file claims.
constexpr std::uint64_t kCoefficientBudget = std::uint64_t{64} << 20;

// JPEG: the markers up to the first frame header. A progressive frame (and a sequential
// one whose components come in scans of their own) makes libjpeg allocate 128 bytes for
// every 8 x 8 block of every component before it reads a scan, and zero them as it goes;
// a few hundred bytes that claim 60000 x 60000 pixels cost 11 GB that way. A Huffman-coded
// frame needs at least one bit of the file for every block it holds (a DC code, even for
// a block of one flat colour), so a frame with more blocks than eight times the bytes
// after its header cannot be in the file: its data stops early. Arithmetic-coded frames
// can spend less than a bit on a block and are left to libjpeg, as are frames whose store
// stays within kCoefficientBudget.
void check_jpeg(Bytes& file) {
  constexpr std::uint64_t kBitsPerByte = 8;
  constexpr std::uint64_t kBytesPerBlock = 64 * 2;
  std::uint64_t offset = 2;  // after SOI
  while (true) {
    const std::uint8_t* marker = file.at(offset, 2);
    if (marker == nullptr || marker[0] != 0xFF) return;
    const std::uint8_t code = marker[1];
    if (code == 0xFF) {  // a fill byte before a marker
      ++offset;
      continue;
    }
    if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      offset += 2;  // markers without a length
      continue;
    }
    if (code == 0xD9 || code == 0xDA) return;  // EOI, or a scan before any frame header
    const std::uint8_t* length_bytes = file.at(offset + 2, 2);
    if (length_bytes == nullptr) return;
    const std::uint32_t length = be16(length_bytes);
    const bool huffman_frame = code == 0xC0 || code == 0xC1 || code == 0xC2;
    const bool other_frame =
        (code >= 0xC3 && code <= 0xCF) && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (other_frame) return;
    if (!huffman_frame) {
      offset += 2 + length;
      continue;
    }
    // Precision, height, width, the count of components and 3 bytes for each.
    const std::uint8_t* frame = file.at(offset + 4, 6);
    if (frame == nullptr) return;
    const std::uint32_t height = be16(frame + 1);
    const std::uint32_t width = be16(frame + 3);
    const std::uint32_t count = frame[5];
    const std::uint8_t* components = file.at(offset + 10, 3 * std::size_t{count});
    if (components == nullptr || count == 0 || width == 0 || height == 0) return;
    std::uint32_t h_max = 1;
    std::uint32_t v_max = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      h_max = std::max<std::uint32_t>(h_max, components[3 * i + 1] >> 4);
      v_max = std::max<std::uint32_t>(v_max, components[3 * i + 1] & 15);
    }
    std::uint64_t blocks = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t h = components[3 * i + 1] >> 4;
      const std::uint64_t v = components[3 * i + 1] & 15;
      const std::uint64_t samples_x = (width * h + h_max - 1) / h_max;
      const std::uint64_t samples_y = (height * v + v_max - 1) / v_max;
      blocks += ((samples_x + 7) / 8) * ((samples_y + 7) / 8);
    }
    const std::uint64_t after = file.size() - std::min(file.size(), offset + 2 + length);
    if (blocks * kBytesPerBlock > kCoefficientBudget && blocks > after * kBitsPerByte) {
      fail(MessageId::FramePastEnd, {"jpeg", std::to_string(width), std::to_string(height),
                                     std::to_string((blocks + 7) / 8), std::to_string(after)});
    }
    return;
  }
}

}  // namespace

void check_container(const std::filesystem::path& path, std::string_view format) {
  const bool png = format == "png";
  const bool jpeg = format == "jpeg";
  if (!png && !jpeg) return;
  Bytes file(path);
  if (png) check_png(file);
  if (jpeg) check_jpeg(file);
}

}  // namespace chromvale::pictures::detail
