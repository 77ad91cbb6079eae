// SPDX-License-Identifier: MIT
// How the GDAL room says that GDAL could not do what was asked: one exception, with what
// went wrong as a value and GDAL's own words (English) for the caller's message. The
// callers (regions/, pictures/) word it in both languages with what they know (which file,
// which region); this folder holds no words of the program's own.
#pragma once

#include <stdexcept>
#include <string>

namespace chromvale::geo {

enum class Problem {
  Unreadable,   // no allowed driver opens the file, or GDAL fails while reading it
  NoLayer,      // a vector file with no layer
  BadCrs,       // a CRS that GDAL cannot read
  NoTransform,  // no way from one CRS to the other
  Changed,      // a source file no longer holds what it held when it was read
  CannotWrite,  // a file that cannot be made or finished
  TooLarge,     // a raster of sizes past what the reader works in
  SampleType,   // a raster of a sample type not read (64-bit integers, complex numbers)
};

class Failure : public std::runtime_error {
 public:
  Failure(Problem problem, const std::string& words)
      : std::runtime_error(words), problem_(problem) {}
  [[nodiscard]] Problem problem() const { return problem_; }

 private:
  Problem problem_;
};

}  // namespace chromvale::geo
