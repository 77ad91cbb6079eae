// A whole small file in memory, read with plain read() calls, which for files in the page
// cache costs a fraction of mapping them. The buffer is kept from file to file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "chromvale/pixel_memory.h"

namespace chromvale::pictures::detail {

class FileBytes {
 public:
  // Reads the whole of a regular file of up to max_bytes; false when anything goes wrong
  // or the file is larger, for the caller to read it another way.
  bool read_file(const std::filesystem::path& path, std::size_t max_bytes);
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_.data(), size_}; }
  // Gives back a buffer above keep_bytes.
  void trim(std::size_t keep_bytes);

 private:
  bool read_fd(int fd, std::size_t max_bytes);

  PixelMemory data_;
  std::size_t size_ = 0;
};

}  // namespace chromvale::pictures::detail
