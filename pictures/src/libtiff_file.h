// SPDX-License-Identifier: MIT
// A TIFF opened through libtiff on the descriptor the reader opened the file with, so that
// libtiff reads the file the walks read: its first directory read once, for the page's
// layout that chooses its reader, and kept open for the reader that decodes through
// libtiff. libtiff's complaints are kept for a message's detail, never printed.
#pragma once

#include <tiffio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "containers/file_window.h"
#include "tiff_route.h"

namespace chromvale::pictures::detail {

class LibtiffFile {
 public:
  // Throws an Error of kind Corrupt, with libtiff's words, when libtiff cannot read the
  // first directory. file must outlive this.
  LibtiffFile(const std::filesystem::path& path, FileWindow& file);
  LibtiffFile(const LibtiffFile&) = delete;
  LibtiffFile& operator=(const LibtiffFile&) = delete;
  ~LibtiffFile();

  [[nodiscard]] TIFF* get() const { return tif_; }
  [[nodiscard]] const TiffLayout& layout() const { return layout_; }
  // What libtiff has said of the file, or kNoReason.
  [[nodiscard]] std::string complaints() const;

  // A strip or tile decoded from the file may take this much memory; libtiff refuses to
  // allocate more at once.
  static constexpr std::uint64_t kMostBlockMegabytes = 512;
  static constexpr std::uint64_t kMostBlockBytes = kMostBlockMegabytes << 20;

 private:
  struct Client;
  std::unique_ptr<Client> client_;
  TIFF* tif_ = nullptr;
  TiffLayout layout_;
};

}  // namespace chromvale::pictures::detail
