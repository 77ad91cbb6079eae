// SPDX-License-Identifier: MIT
// Replacing a file crash-safely: the new bytes go to a temporary file beside the target,
// which is put on disk and renamed over the target only once it is complete, so that a
// failure at any point leaves the existing file as it was and no temporary file behind.
// The BMP writer and the PNG/TIFF writer both save this way.
#pragma once

#include <filesystem>
#include <string_view>

namespace chromvale::bmp {

class Replacement {
 public:
  // Creates the temporary file beside target (a hidden name that shows what it is for,
  // ending in extension): a new file's mode (0666 less the umask), or the mode target
  // already has. path is the name messages show. Throws WriteError when it cannot.
  Replacement(const std::filesystem::path& path, const std::filesystem::path& target,
              std::string_view extension = {});
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Removes the temporary file unless commit() has renamed it.
  ~Replacement();

  // Open for writing until commit().
  [[nodiscard]] int fd() const { return fd_; }
  // The temporary file's name, for a library that writes a file by name.
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_; }

  // Puts the bytes on disk, closes the file and renames it over the target. Throws
  // WriteError (and leaves the target alone) when any step fails.
  void commit();

 private:
  const std::filesystem::path& path_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace chromvale::bmp
