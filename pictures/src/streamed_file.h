// SPDX-License-Identifier: MIT
// A picture that comes through a pipe, a socket or a device (/dev/stdin, a named pipe) is
// read as it comes into an unnamed file of the temporary folder, which the readers then
// read as any file: its format is known by its content, its header looked at before its
// pixels, as a stream gives its bytes only once. A stream whose first bytes start no
// picture (/dev/zero) is read no further; one that brings nothing for a while (a named
// pipe that no program writes into) is given up with a message that says so, so that a
// reader never waits for ever.
#pragma once

#include <filesystem>

namespace chromvale::pictures::detail {

class StreamedFile {
 public:
  // Reads path through to its end when it is a pipe, socket or device; otherwise takes
  // nothing, and path() is path itself. Throws Error when the stream cannot be read
  // through or brings nothing for the stream wait.
  explicit StreamedFile(const std::filesystem::path& path);
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile();

  // Where the picture is read from: the file itself, or the stream's copy.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Whether it is a stream's copy, which no later read can find again.
  [[nodiscard]] bool copied() const { return copy_ >= 0; }

 private:
  int copy_ = -1;
  std::filesystem::path path_;
};

// How long a stream may bring nothing before it is given up (10 s unless set; for tests).
void set_stream_wait(double seconds);

}  // namespace chromvale::pictures::detail
