// SPDX-License-Identifier: MIT
// The one exception type of every reader, and the stable names of its kinds.
#include "chromvale/pictures.h"

namespace chromvale::pictures {

// The Japanese text becomes what(); the English one is held behind a shared pointer to a const
// string, which copies of the Error can share.
Error::Error(ErrorKind kind, const std::string& japanese, std::string english)
    : std::runtime_error(japanese),
      kind_(kind),
      english_(std::make_shared<const std::string>(std::move(english))) {}

// Takes the name from the free function, so each kind's name is written in one place.
std::string_view Error::kind_name() const {
  return pictures::kind_name(kind_);
}

std::string_view kind_name(ErrorKind kind) {
  // Each kind has one fixed lowercase name, the stable name callers match on.
  switch (kind) {
    case ErrorKind::NotAPicture:
      return "not_a_picture";
    case ErrorKind::Truncated:
      return "truncated";
    case ErrorKind::Corrupt:
      return "corrupt";
    case ErrorKind::TooLarge:
      return "too_large";
    case ErrorKind::Unsupported:
      return "unsupported";
    case ErrorKind::Open:
      return "open";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Memory:
      return "memory";
  }
  // A value outside the enumerators, such as one cast from an integer, leaves the switch and is
  // named "corrupt".
  return "corrupt";
}

// A fixed text that states each format's rule. Worked example: a 16-bit sample of 32768 gives
// round(32768 × 255 / 65535) = round(127.50…) = 128.
std::string_view pixel_rules() {
  return "Pixels of each format (every measure reads 8-bit R, G, B):\n"
         "  BMP          through Chromvale's own reader, as the window reads it\n"
         "  8-bit RGB    the stored values, with no colour management\n"
         "  greyscale    R = G = B = the grey; palette pictures: the palette's colours\n"
         "  16-bit       round(v * 255 / 65535) per channel, as for wide BMP masks;\n"
         "               float and 32-bit samples are refused\n"
         "  alpha        ignored; stats --skip-transparent leaves pixels of alpha 0 out\n"
         "               of every count and of pixels, and counts them in transparent_count\n"
         "  CMYK         to sRGB through the embedded profile, or libvips' own CMYK profile\n"
         "               when there is none (colour_space cmyk→srgb)\n"
         "  orientation  the EXIF orientation is applied: X and Y are as a viewer shows the\n"
         "               picture; counts do not depend on it\n"
         "  pages        the first page of a multi-page file; pages says how many it has\n";
}

}  // namespace chromvale::pictures
