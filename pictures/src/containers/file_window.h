// SPDX-License-Identifier: MIT
// The one open descriptor of a picture file that the reader holds from its first look at
// the file to its last pixel, and the window of bytes that every walker of a container reads
// through. A walk reads the headers it needs, never the data they describe: a read that
// jumps reads a few hundred bytes, enough for the headers of many small chunks at once,
// and a read that goes on where the last one ended reads ahead by tens of kilobytes, for a
// walk through entropy-coded data or a table of offsets. libtiff reads through the same
// descriptor. And how each walk ends, which decides a decoder's failure as a file cut
// short or a damaged one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace chromvale::pictures::detail {

// How a walk of a container's structure ended.
enum class StructureEnd {
  Whole,     // the structure closes within the file (IEND, EOI, the trailer, the last box)
  FileEnds,  // the file ends first: a header, or what a length field claims, runs past it
  Nonsense,  // a field that makes no sense (a length below its own header, a byte that
             // starts no block): the file is damaged, not short
};

enum class ByteOrder { Big, Little };

class FileWindow {
 public:
  // Opens path read-only and without blocking, so that a pipe or a device is opened but
  // never read: only a regular file is looked into.
  explicit FileWindow(const std::filesystem::path& path);
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;
  ~FileWindow();

  // Whether the file could be opened, and whether it is a regular file, whose bytes the
  // walkers read; for any other, size() is 0 and no read finds a byte.
  [[nodiscard]] bool opened() const { return fd_ >= 0; }
  [[nodiscard]] bool regular() const { return regular_; }
  [[nodiscard]] int descriptor() const { return fd_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Whether the file holds the count bytes at `at`.
  [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t count) const {
    return at <= size_ && count <= size_ - at;
  }

  // The count bytes at `at` (count at most kMostBytes), valid until the next read; null
  // where the file ends before them or cannot be read.
  const std::uint8_t* at(std::uint64_t at, std::size_t count) {
    if (at >= start_ && count <= held_ && at - start_ <= held_ - count) {
      return window_.data() + (at - start_);
    }
    return read(at, count);
  }
  std::optional<std::uint8_t> byte(std::uint64_t at) {
    const std::uint8_t* b = this->at(at, 1);
    if (b == nullptr) return std::nullopt;
    return *b;
  }
  // An unsigned integer of count bytes (1 to 8) at `at`.
  std::optional<std::uint64_t> number(std::uint64_t at, std::size_t count, ByteOrder order);

  // Reads the file's size again and forgets the bytes held: a walk made after a decoder
  // failed must see the file as it is then, which may have become shorter.
  void refresh();

  static constexpr std::size_t kMostBytes = 1024;

 private:
  // Moves the window to `at` and returns its bytes there, or null.
  const std::uint8_t* read(std::uint64_t at, std::size_t count);

  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;  // the file offset of window_[0]
  std::size_t held_ = 0;     // the bytes of the window that hold the file's
};

}  // namespace chromvale::pictures::detail
