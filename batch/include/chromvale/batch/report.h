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

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/table.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/message.h"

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

// Something the report could not write.
struct ReportFailure {
  std::string file;
  Message message;
};

class ReportWriter {
 public:
  // Makes the folder and starts stats.csv; throws chromvale::Error (Io) when it cannot.
  explicit ReportWriter(ReportOptions options);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter();

  // Each result in the inputs' order (index: its place): its rows go to stats.csv and to
  // the page, its previews to their files, written on the writer threads.
  void add(const PictureResult& result, std::size_t index);
  // After the last result: waits for the previews and writes index.html. Returns what
  // could not be written, in the order it failed.
  std::vector<ReportFailure> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The report's parts, apart for their tests.
namespace report {

// The preview files of the picture at this place in the inputs: "p000001" and so on.
std::string preview_stem(std::size_t index);

// JSON string text that stays inside an HTML script block whatever it holds: < > & are
// \u003c \u003e \u0026, U+2028 and U+2029 are escaped, control characters too, and bytes
// that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// The SHA-256 of the bytes in base64, as a Content-Security-Policy source names them.
std::string sha256_base64(std::string_view bytes);

// The whole page for the data (a JSON object).
std::string page(std::string_view json_data);

}  // namespace report

}  // namespace chromvale::batch
