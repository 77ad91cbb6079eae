// SPDX-License-Identifier: MIT
// Everything the regions library says, kept in one table: each message it can throw, with
// the kind it reports and its patterns in both languages, and the words that name a region
// inside them. The readers and builders name a message and hand over its arguments; only
// texts.cpp holds words.
#pragma once

#include <cstddef>
#include <string_view>

#include "chromvale/error.h"
#include "chromvale/message.h"
#include "chromvale/regions.h"

namespace chromvale::regions::detail {

enum class MessageId {
  // The regions file as a whole.
  CannotOpenFile,  // {0} the file, {1} the system's words
  CannotReadFile,  // {0} the file, {1} the system's words
  FileTooLarge,    // {0} the limit in bytes
  FileEmpty,
  NotJson,  // {0} line, {1} column, {2} the parser's words (English only)
  TooDeep,  // {0} the limit
  NoRegionsArray,
  TooManyRegions,  // {0} the limit
  // One item; {0} names the item or the region.
  ItemNotObject,
  NoKind,
  UnknownKind,  // {1} the key
  TwoKinds,     // {1}, {2} the keys
  UnknownKey,   // {1} the key
  BadId,
  GridTakesIds,
  LabelsTakeValues,
  BadFields,
  BadFieldValue,  // {1} the field's name
  BadRect,
  BadPolygon,
  BadCoordinate,  // {1} the value, {2} the limit
  FewPoints,      // {1} the ring's number
  SelfCrossing,   // {1} the ring's number, {2} and {3} the edges' numbers
  BadGrid,
  BadCorners,
  BadGridCount,  // {1} the limit
  BadInset,
  IdCount,  // {1} plots, {2} ids
  BadPath,
  BadInside,
  // Masks and label pictures; {0} the file.
  MaskUnreadable,    // {1} the reader's words; the kind is the reader's
  LabelsUnreadable,  // {1} the reader's words; the kind is the reader's
  RasterEmpty,       // {1} x {2} the size it gave
  RasterOutOfOrder,
  RasterRowsMissing,  // {1} rows handed over of {2}
  LabelsNotOneBand,   // pixel ({1}, {2}) of blue {3}, green {4}, red {5}
  RasterSizes,        // {0} is {1} x {2}, {3} is {4} x {5}
  MaskMisfit,         // {1} x {2} the mask, {3} x {4} the picture
  LabelsMisfit,       // {1} x {2} the labels, {3} x {4} the picture
  // The shorthands.
  TileCount,  // {0} columns, {1} rows, {2} the limit
  // GeoJSON, GeoPackage and shapefiles; {0} the file unless said.
  GeodataUnreadable,  // {1} GDAL's words (English only)
  NoLayer,            //
  NoIdField,          // {1} the field, {2} the layer's fields
  OptionsForGeodata,  //
  NotPolygon,         // {0} the region, {1} the geometry's type
  InvalidGeometry,    // {0} the region, {1} GEOS's words (English only)
  RepairFailed,       // {0} the region
  BadCrs,             // {0} what names it, {1} GDAL's words (English only)
  // Placing map coordinates on a picture.
  NoGeoreference,     // {0} the regions' CRS
  PictureWithoutCrs,  // {0} the regions' CRS
  NoTransform,        // {0} the regions' CRS, {1} the picture's, {2} GDAL's words
  TransformFailed,    // {0} the region, {1} x, {2} y
  BadGeotransform,    //
  // Writing the features back.
  OutNeedsFeatures,
  CannotWriteOut,  // {0} the file, {1} GDAL's words (English only)
};

ErrorKind kind_of(MessageId id);
const Text& text_of(MessageId id);

// How a message names what it is about: a region by its id, an item of the file by its
// place in the "regions" array.
Message region_named(std::string_view id);
Message item_numbered(std::size_t number);

// A message argument is the same text in both languages (a file name, a number) or a
// message of its own (a region's name, a reader's reason).
inline std::string_view japanese_of(std::string_view text) {
  return text;
}
inline std::string_view japanese_of(const Message& message) {
  return message.japanese;
}
inline std::string_view english_of(std::string_view text) {
  return text;
}
inline std::string_view english_of(const Message& message) {
  return message.english;
}

template <class... Args>
Message compose(MessageId id, const Args&... args) {
  const Text& text = text_of(id);
  return {fill(text.japanese, {japanese_of(args)...}), fill(text.english, {english_of(args)...})};
}

// Throws the message as an Error of its own kind, or of the kind given (a reader's error
// passed on with the file's name).
template <class... Args>
[[noreturn]] void fail(MessageId id, const Args&... args) {
  throw Error(kind_of(id), compose(id, args...));
}
template <class... Args>
[[noreturn]] void fail_as(ErrorKind kind, MessageId id, const Args&... args) {
  throw Error(kind, compose(id, args...));
}
// The same for a message about an option, which each face names as it spells it.
template <class... Args>
[[noreturn]] void fail_about(const Option& option, MessageId id, const Args&... args) {
  throw Error(kind_of(id), compose(id, args...), option);
}

}  // namespace chromvale::regions::detail
