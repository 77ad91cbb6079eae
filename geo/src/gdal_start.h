// SPDX-License-Identifier: MIT
// What every use of GDAL here shares: registering its drivers once, keeping GDAL's messages
// off standard error (they are gathered, and the last one words a Failure), and an owning
// handle for a dataset.
#pragma once

#include <gdal_priv.h>

#include <memory>
#include <string>
#include <vector>

namespace chromvale::geo::detail {

// Registers GDAL's drivers, once.
void start_gdal();

// GDAL's messages while it lives, instead of standard error. Scopes nest.
class GdalMessages {
 public:
  GdalMessages();
  GdalMessages(const GdalMessages&) = delete;
  GdalMessages& operator=(const GdalMessages&) = delete;
  ~GdalMessages();

  // The last warning or error GDAL gave in this scope, or "no reason given".
  [[nodiscard]] std::string last() const;

 private:
  std::vector<std::string> messages_;
};

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

}  // namespace chromvale::geo::detail
