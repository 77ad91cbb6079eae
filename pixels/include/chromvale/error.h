// SPDX-License-Identifier: MIT
// The one error base of every reader and writer. Its kind says what went wrong in words a
// caller can act on (a truncated file, an unsupported variant); its message says it to a
// person. what() is the Japanese text, as the window shows it. A reader that knows more
// (the BMP reader's own faults) derives from it and adds that detail.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chromvale/message.h"

namespace chromvale {

enum class ErrorKind {
  NotAPicture,  // no supported format recognises the content
  Truncated,    // the data stops before the picture does
  Corrupt,      // the data contradicts itself or is damaged in another way
  TooLarge,     // more pixels than allowed
  Unsupported,  // a recognised format, but a variant that is not read (a float TIFF, say)
  Open,         // the file cannot be opened
  Io,           // reading or writing failed part way
  Memory,       // no memory for the pixels
  // What a batch says of a picture whose reading did not end by itself:
  Crashed,  // the process reading it died (a decoder's fault)
  Timeout,  // it was not done in the time allowed, and was ended
};

// "not_a_picture", "truncated", "corrupt", "too_large", "unsupported", "open", "io",
// "memory", "crashed", "timeout": the names tables and the Python module give the kinds.
std::string_view kind_name(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const Message& message);

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] std::string_view kind_name() const { return chromvale::kind_name(kind_); }
  [[nodiscard]] std::string_view japanese() const { return what(); }
  [[nodiscard]] std::string_view english() const { return *english_; }
  [[nodiscard]] Message message() const { return {what(), *english_}; }

 private:
  ErrorKind kind_;
  // Shared, so that copying an exception never allocates.
  std::shared_ptr<const std::string> english_;
};

}  // namespace chromvale
