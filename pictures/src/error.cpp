// The one exception type of every reader, and the stable names of its kinds.
#include "chromvale/pictures.h"

namespace chromvale::pictures {

Error::Error(ErrorKind kind, const std::string& japanese, std::string english)
    : std::runtime_error(japanese),
      kind_(kind),
      english_(std::make_shared<const std::string>(std::move(english))) {}

std::string_view Error::kind_name() const {
  return pictures::kind_name(kind_);
}

std::string_view kind_name(ErrorKind kind) {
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
  return "corrupt";
}

}  // namespace chromvale::pictures
