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
  SampleFormat,    // {0} the sample format's name (an Unread)
  Channels,        // {0} the count
  Layout,          // {0} what is not read (an Unread)
  LayoutBecause,   // {0} what is not read (an Unread), {1} the decoder's reason (English only)
  ChunkPastEnd,    // {0} the format, {1} the chunk's type, {2} its length, {3} the bytes left
  FramePastEnd,    // {0} the format, {1} x {2} the frame, {3} the least bytes it needs,
                   // {4} the bytes after its header
  BandNames,       // {0} bands other than alpha, {1} their names, {2} names given, {3} those
  NoColour,        // {0} the bands' names: nothing to show as 8-bit levels
  StreamSilent,    // {0} the stream's name, {1} the seconds waited
  StreamUnread,    // {0} the stream's name, {1} the system's reason (English only)
  // Writing.
  CannotSave,   // {0} the reason, in English
  LossyFormat,  // {0} the extension
  UnknownFormat,
  BmpNotBanded,
};

// What a picture can have that is not read, named in both languages for SampleFormat,
// Layout and LayoutBecause; a name's {0} is a number (bits, a tag's value) where it has one.
enum class Unread {
  FloatSamples,    // {0} bits
  SignedSamples,   // {0} bits
  WideSamples,     // {0} bits: unsigned integers wider than 16 bits
  ComplexSamples,  // {0} bits
  UnknownSamples,  // {0} the TIFF SampleFormat value
  CmykLayout,      // CMYK that only libtiff's own reading could take (tiled planes, odd bits)
  Inks,            // separated samples of inks other than CMYK
  Lab,
  LogLuv,
  RawCamera,
  Photometric,  // {0} the TIFF PhotometricInterpretation value
  YCbCrLayout,
  OldJpegLayout,
  LargeBlocks,
  JpegPrecision,  // {0} bits
  LosslessJpeg,
  HierarchicalJpeg,  // {0} the megabytes a strip or tile may take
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

// The message with the name of what is not read as its {0}, in each language (filled with
// what_args), and reason, English only, as its {1}; thrown as an Error of its kind.
Message message(MessageId id, Unread what, std::initializer_list<std::string_view> what_args,
                std::string_view reason = {});
[[noreturn]] void fail(MessageId id, Unread what, std::initializer_list<std::string_view> what_args,
                       std::string_view reason = {});

}  // namespace chromvale::pictures::detail
