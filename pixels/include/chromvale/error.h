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
  // What no picture is: an option, or a table given to read, that cannot be used as given
  // (the batch tool's exit status 2).
  Usage,
};

// "not_a_picture", "truncated", "corrupt", "too_large", "unsupported", "open", "io",
// "memory", "crashed", "timeout", "usage": the names tables and the Python module give
// the kinds.
std::string_view kind_name(ErrorKind kind);

// The option an error is about, named as no face spells it: "id_field" is the command
// line's --id-field and the Python module's id_field=. A flag is given alone (--make-valid,
// make_valid=True) rather than with a value.
struct Option {
  std::string name;
  bool flag = false;

  [[nodiscard]] bool given() const { return !name.empty(); }
  bool operator==(const Option&) const = default;
};

// How a face spells its options: the command line's "--id-field", or a keyword,
// "id_field=" ("make_valid=True" for a flag).
enum class OptionStyle { CommandLine, Keyword };
std::string option_name(const Option& option, OptionStyle style);

// Where in a message's text the name of its error's option goes, as the face that shows it
// spells it ("give {option}"); a message of an option without it is that option's, and
// gets the option's name before it ("--window: 1 or 3 days, not 2").
inline constexpr std::string_view kOptionMark = "{option}";

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const Message& message, Option option = {});

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] std::string_view kind_name() const { return chromvale::kind_name(kind_); }
  // The texts with the option, if any, as the command line spells it.
  [[nodiscard]] std::string_view japanese() const { return what(); }
  [[nodiscard]] std::string_view english() const { return held_->english; }
  [[nodiscard]] Message message() const { return {what(), held_->english}; }
  // The option the error is about, if any, and the texts with it spelled in a face's style.
  [[nodiscard]] const Option& option() const { return held_->option; }
  [[nodiscard]] Message message(OptionStyle style) const;

 private:
  ErrorKind kind_;
  struct Held {
    std::string english;
    Message neutral;  // the texts with the option's mark, as given
    Option option;
  };
  // Shared, so that copying an exception never allocates.
  std::shared_ptr<const Held> held_;
};

}  // namespace chromvale
