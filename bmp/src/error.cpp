// SPDX-License-Identifier: MIT
// The BMP library's error: the one place that decides which shared kind each fault is, so
// that a caller reading every format hears of a BMP's failures in the same words as of
// any other file's.
#include "chromvale/bmp.h"

namespace chromvale::bmp {

ErrorKind kind_of(Fault fault) {
  switch (fault) {
    case Fault::StreamRead:
    case Fault::Truncated:
      return ErrorKind::Truncated;
    case Fault::NotBitmap:
      return ErrorKind::NotAPicture;
    case Fault::TooLarge:
      return ErrorKind::TooLarge;
    case Fault::BitDepth:
    case Fault::Compression:
      return ErrorKind::Unsupported;
    case Fault::Open:
      return ErrorKind::Open;
    case Fault::Io:
      return ErrorKind::Io;
    case Fault::Allocation:
      return ErrorKind::Memory;
    case Fault::Other:
    case Fault::HeaderSize:
    case Fault::Dimensions:
    case Fault::Planes:
    case Fault::PixelOffset:
    case Fault::Palette:
    case Fault::Rle:
    case Fault::EmptyPicture:
      break;
  }
  return ErrorKind::Corrupt;
}

Error::Error(Fault fault, const Message& message)
    : chromvale::Error(kind_of(fault), message), fault_(fault) {}

}  // namespace chromvale::bmp
