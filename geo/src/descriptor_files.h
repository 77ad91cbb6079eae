// SPDX-License-Identifier: MIT
// GDAL reading a file through a descriptor that the caller opened, never by the file's own
// name: the descriptor is registered under a name of a virtual file system of ours
// ("/vsichromvale-fd/N/NAME"), which GDAL opens, so that no path a stranger chose is ever
// taken for a GDAL virtual file (/vsicurl/...), a driver's connection string
// (GTIFF_DIR:...) or anything but the file the caller opened and looked into. The files
// GDAL reads beside a raster are opened by us, from the raster's own folder, and only
// these: NAME.msk (when it is a TIFF), NAME.aux.xml and the world files (.tfw, .tifw,
// .tiffw, .wld, any case).
#pragma once

#include <cstdint>
#include <filesystem>

#include "gdal_start.h"

namespace chromvale::geo::detail {

// The raster that fd holds open, through the GeoTIFF driver alone; get() is null (with
// GDAL's words in the messages in scope) when the driver does not read it. fd must stay
// open while this lives.
class DescriptorDataset {
 public:
  DescriptorDataset(int fd, const std::filesystem::path& path);
  DescriptorDataset(const DescriptorDataset&) = delete;
  DescriptorDataset& operator=(const DescriptorDataset&) = delete;
  ~DescriptorDataset();

  [[nodiscard]] GDALDataset* get() const { return dataset_.get(); }
  GDALDataset* operator->() const { return dataset_.get(); }
  explicit operator bool() const { return dataset_ != nullptr; }

 private:
  std::uint64_t token_ = 0;
  Dataset dataset_;
};

}  // namespace chromvale::geo::detail
