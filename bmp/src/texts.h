// SPDX-License-Identifier: MIT
// Everything the BMP reader and writer say, kept in one table: each message either can
// throw, with the fault it reports and its patterns in both languages, and the reasons
// that follow a file's name when the system will not open, read or save it. The decoder
// and the file code name a message and give its arguments; only texts.cpp holds words.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "chromvale/bmp.h"
#include "chromvale/message.h"

namespace chromvale::bmp::detail {

enum class MessageId {
  // The file header.
  StreamRead,  // fewer than 14 bytes
  NotBitmap,
  // The file stops early: each part that may be missing has its own words.
  NoInfoHeader,
  InfoHeaderCut,
  NoMasks,
  NoPixelData,
  PaletteCut,
  PixelsStopEarly,
  PixelsShort,  // {0} bytes of pixels needed, {1} there
  // The info header and what it declares.
  HeaderSize,  // {0} the size
  Planes,      // {0} the count
  Depth64,
  UnknownDepth,       // {0} bits per pixel
  CompressionDepth,   // {0} the compression needs {1} bits per pixel; the picture has {2}
  CompressionDepths,  // {0} the compression needs {1} or {2}; the picture has {3}
  Huffman,
  Rle24,
  EmbeddedJpeg,
  EmbeddedPng,
  UnknownCompression,  // {0} the code
  RleTopDown,
  WidthNotPositive,  // {0} the width
  HeightZero,
  TooManyPixels,  // {0} x {1} over the limit of {2}
  PixelOffset,    // {0} the offset
  NoPalette,
  // The pixels.
  PaletteIndex,  // {0} the index past a palette of {1} colours
  RleCut,
  Allocation,
  StreamBehind,  // a stream asked for bytes it has already passed
  // About a file: {0} its name, {1} the reason.
  CannotOpen,
  CannotRead,
  CannotSave,   // part way
  SaveRefused,  // before a byte is written
  // Saving, {0} the file's name.
  EmptyPicture,
  TooLargeForBmp,
};

// Why the system would not open, read or save a file, in words a person can act on.
enum class Reason {
  NoSuchFile,
  NoFolderOnThePath,
  IsAFolder,
  PermissionDenied,
  NameTooLong,
  LinkLoop,
  TooManyOpenFiles,
  OutOfMemory,
  InputOutput,
  NoSpace,
  DiskFull,
  NoReader,
  ReadOnlyLocation,
  NoFolderToSaveInto,
  FolderInTheWay,
  FileTooLarge,
  ReadOnlyFile,
};

Fault fault_of(MessageId id);
Message message(MessageId id, std::initializer_list<std::string_view> args = {});

// The reasons for an error number that opening or reading may give, and that saving may;
// nothing for a number without words of ours.
std::optional<Reason> open_reason(int error);
std::optional<Reason> save_reason(int error);

// A message about a file (CannotOpen and the like): its name, and the reason, or the
// system's own words for the error number where there is none.
Message file_message(MessageId id, const std::filesystem::path& path, int error,
                     std::optional<Reason> reason);

// Throws the message as the error of its fault.
[[noreturn]] void fail_read(MessageId id, std::initializer_list<std::string_view> args = {});
[[noreturn]] void fail_write(MessageId id, std::initializer_list<std::string_view> args = {});

}  // namespace chromvale::bmp::detail
