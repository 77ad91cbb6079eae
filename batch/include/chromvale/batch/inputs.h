// SPDX-License-Identifier: MIT
// Turning the paths of a stats command into the list of pictures to measure. A file
// named on the command line is always measured, whatever its name; a folder contributes
// the picture files in it by extension (.bmp .jpg .jpeg .png .tif .tiff .webp .heic .heif
// .gif, any case), and with recursion those of its subfolders too. The content of a file,
// never its name, decides how it is read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace chromvale::batch {

struct Input {
  std::filesystem::path path;
  std::string listing_error;  // set when a folder could not be listed; path is the folder
};

// Files in the order given; the files of one folder sorted by path, so that runs on the
// same tree give the same table. A path that does not exist is passed on as a file, for
// the reader to report.
std::vector<Input> collect_inputs(const std::vector<std::filesystem::path>& paths, bool recursive);

}  // namespace chromvale::batch
