// SPDX-License-Identifier: MIT
// A report of a batch, written into one folder: index.html, a page that shows every
// picture's previews, shares, numbers and error at a glance; stats.csv, the table the
// stats command writes for the same options; and each picture's two previews as PNG
// files, under names the report makes up (p000001.png, p000001-view.png), never from the
// picture's own name.
//
// The page holds everything it needs: its style and script are inline, allowed by their
// hashes in a Content-Security-Policy that allows nothing else from anywhere but images
// beside the page, and the table's data is JSON in a non-script block, escaped so that no
// name or id can close that block. The script builds the page with text nodes only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "chromvale/batch/sinks.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"

namespace chromvale::batch {

struct ReportOptions {
  std::filesystem::path folder;  // made when missing
  // The columns of stats.csv, as stats gives them for the same options. The page shows
  // the same rows with each row's hue histogram, which the results must carry.
  TableOptions table;
  ViewName view;           // the view of the second previews
  std::string version;     // the program's, for the summary
  std::string options;     // the options the batch was measured with, for the summary
  int writer_threads = 2;  // threads that write the previews' files
};

// The report as a sink: each result's rows go to stats.csv and into the page at once, its
// previews to their files on the writer threads; finish() waits for the previews, writes
// index.html and returns what could not be written. Makes the folder and starts stats.csv
// at once; throws chromvale::Error (Io) when it cannot.
std::unique_ptr<Sink> report_sink(ReportOptions options);

}  // namespace chromvale::batch
