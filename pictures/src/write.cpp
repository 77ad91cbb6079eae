// Writing a picture losslessly: BMP through bmp/, PNG and TIFF through libvips, into a
// temporary file beside the target that then replaces it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chromvale/bmp.h"
#include "chromvale/pictures.h"
#include "vips_stream.h"

namespace chromvale::pictures {
namespace {

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return ext;
}

[[noreturn]] void throw_write_error(const std::string& detail) {
  throw Error(ErrorKind::Io, "保存できません：" + detail, "cannot save: " + detail);
}

// The rows as one packed red, green, blue buffer, as libvips holds 8-bit sRGB.
std::vector<std::uint8_t> rgb_bytes(const ConstPixelRows& rows) {
  std::vector<std::uint8_t> rgb(rows.row_bytes() * static_cast<std::size_t>(rows.height));
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    for (int x = 0; x < rows.width; ++x, p += 3, out += 3) {
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
    }
  }
  return rgb;
}

// A unique name beside path for the bytes before they replace it.
std::string temporary_beside(const std::filesystem::path& path, const std::string& ext) {
  std::string name = path.string() + ".tmp-XXXXXX" + ext;
  const int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
  if (fd < 0) throw_write_error(std::strerror(errno));
  ::close(fd);
  return name;
}

// Gives the temporary file the mode the target has, or a new file's mode (0666 less the
// umask), puts its bytes on disk, and renames it over the target.
bool settle(const std::string& temporary, const std::filesystem::path& path) {
  struct stat existing {};
  mode_t mode;
  if (::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

void write_with_vips(const std::filesystem::path& path, const ConstPixelRows& rows,
                     WriteFormat format) {
  detail::vips_set_threads(0);  // starts libvips; a thread count below 1 keeps at least 1
  const std::vector<std::uint8_t> rgb = rgb_bytes(rows);
  VipsImage* image = vips_image_new_from_memory(rgb.data(), rgb.size(), rows.width, rows.height, 3,
                                                VIPS_FORMAT_UCHAR);
  if (image == nullptr) throw_write_error(vips_error_buffer());
  const std::string ext = format == WriteFormat::Png ? ".png" : ".tif";
  const std::string temporary = temporary_beside(path, ext);
  const int failed =
      format == WriteFormat::Png
          ? vips_pngsave(image, temporary.c_str(), "strip", TRUE, nullptr)
          : vips_tiffsave(image, temporary.c_str(), "compression",
                          VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "strip", TRUE, nullptr);
  g_object_unref(image);
  std::string detail = failed ? vips_error_buffer() : "";
  vips_error_clear();
  if (!failed && !settle(temporary, path)) detail = std::strerror(errno);
  if (!detail.empty()) {
    std::remove(temporary.c_str());
    throw_write_error(detail);
  }
}

}  // namespace

WriteFormat write_format(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == ".bmp") return WriteFormat::Bmp;
  if (ext == ".png") return WriteFormat::Png;
  if (ext == ".tif" || ext == ".tiff") return WriteFormat::Tiff;
  constexpr std::array<const char*, 6> kLossy = {".jpg",  ".jpeg", ".webp",
                                                 ".heic", ".heif", ".gif"};
  if (std::find(kLossy.begin(), kLossy.end(), ext) != kLossy.end()) {
    throw Error(ErrorKind::Unsupported,
                "非可逆の形式では保存しません。.bmp、.png、.tif のどれかで保存してください",
                "will not save in a lossy format (" + ext +
                    "): a mask must survive exactly; save as .bmp, .png or .tif");
  }
  throw Error(ErrorKind::Unsupported,
              "保存する形式が分かりません。.bmp、.png、.tif のどれかにしてください",
              "cannot tell the format to save from the name; use .bmp, .png or .tif");
}

void write(const std::filesystem::path& path, const ConstPixelRows& rows) {
  const WriteFormat format = write_format(path);
  if (format == WriteFormat::Bmp) {
    try {
      bmp::write(path, rows);
    } catch (const bmp::Error& e) {
      throw Error(ErrorKind::Io, e.what(), std::string(e.english()));
    }
    return;
  }
  if (rows.empty()) throw_write_error("the picture has no pixels");
  write_with_vips(path, rows, format);
}

}  // namespace chromvale::pictures
