// SPDX-License-Identifier: MIT
// Everything the picture reader and writer say, kept in one table: each message either
// can throw, with the kind it reports and its patterns in both languages. A BMP's messages
// are bmp/'s own and are not here. The reader, the libvips stream and the writer name a
// message and give its arguments; only texts.cpp holds words.
#pragma once

#include <initializer_list>
#include <string_view>

#include "chromvale/message.h"
#include "chromvale/pictures.h"

namespace chromvale::pictures::detail {

enum class MessageId {
  // Reading.
  MorePixelsThanAllowed,  // a BMP over ReadOptions::max_pixels
  TooManyPixels,          // another format over it: {0} x {1}
  OutOfMemory,
  FileEmpty,
  NotAPicture,
  DataStopsEarly,  // {0} the format, {1} libvips' reason (English only)
  DataDamaged,     // {0} the format, {1} libvips' reason (English only)
  SampleFormat,    // {0} the sample format's name
  Channels,        // {0} the count
  ChunkPastEnd,    // {0} the format, {1} the chunk's type, {2} its length, {3} the bytes left
  FramePastEnd,    // {0} the format, {1} x {2} the frame, {3} the least bytes it needs,
                   // {4} the bytes after its header
  // Writing.
  CannotSave,   // {0} the reason, in English
  LossyFormat,  // {0} the extension
  UnknownFormat,
  BmpNotBanded,
};

// The reasons of our own that CannotSave and libvips' decode errors give, in English as
// libvips' own are.
inline constexpr std::string_view kNoPixels = "the picture has no pixels";
inline constexpr std::string_view kRowsMissing = "rows are missing";
inline constexpr std::string_view kNoReason = "the decoder gave no reason";

ErrorKind kind_of(MessageId id);
Message message(MessageId id, std::initializer_list<std::string_view> args = {});

// Throws the message as an Error of its kind.
[[noreturn]] void fail(MessageId id, std::initializer_list<std::string_view> args = {});

}  // namespace chromvale::pictures::detail
