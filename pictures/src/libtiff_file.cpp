// SPDX-License-Identifier: MIT
// libtiff's I/O through the reader's descriptor at libtiff's own offset (pread, so the
// walks' reads and libtiff's never move each other), never mapped, so that a file cut
// while it is read gives an error, not a signal; and libtiff's reading of the fields that
// make a page's layout.
#include "libtiff_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "texts.h"

namespace chromvale::pictures::detail {
namespace {

// libtiff's complaints about one file, kept for the message's detail; its warnings (an
// unknown tag, say) are dropped, as libvips' are.
int complain(TIFF* tif, void* self, const char* module, const char* format, va_list args) {
  auto& text = *static_cast<std::string*>(self);
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  if (text.size() < 1024) {
    if (!text.empty()) text += "; ";
    // The module is a function's name, or the file's, which the message shows already.
    const bool named = module != nullptr && *module != '\0' &&
                       (tif == nullptr || std::strcmp(module, TIFFFileName(tif)) != 0);
    if (named) text.append(module).append(": ");
    text += line;
  }
  return 1;  // handled: libtiff calls no other handler
}

int ignore(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// The first page's layout as libtiff reads its directory.
TiffLayout layout_of(TIFF* tif) {
  TiffLayout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkset);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    // libtiff's own guess for a file without the field, as libvips takes it.
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 &&
      extra != nullptr) {
    l.extra_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
  }
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  l.separate = planar == PLANARCONFIG_SEPARATE;
  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.block_height);
    l.block_bytes = TIFFTileSize64(tif);
    l.row_bytes = TIFFTileRowSize64(tif);
  } else {
    std::uint32_t rows = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    l.block_width = l.width;
    l.block_height = std::clamp<std::uint32_t>(rows, 1, std::max<std::uint32_t>(l.height, 1));
    l.block_bytes = TIFFStripSize64(tif);
    l.row_bytes = TIFFScanlineSize64(tif);
  }
  return l;
}

}  // namespace

struct LibtiffFile::Client {
  int fd = -1;
  std::uint64_t offset = 0;
  std::string complaints;

  static tmsize_t read(thandle_t self, void* into, tmsize_t size) {
    auto* c = static_cast<Client*>(self);
    std::size_t done = 0;
    const auto want = static_cast<std::size_t>(size);
    while (done < want) {
      const ssize_t n = ::pread(c->fd, static_cast<char*>(into) + done, want - done,
                                static_cast<off_t>(c->offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && done == 0) return -1;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    c->offset += done;
    return static_cast<tmsize_t>(done);
  }
  static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
  static toff_t seek(thandle_t self, toff_t offset, int whence) {
    auto* c = static_cast<Client*>(self);
    const auto by = static_cast<std::int64_t>(offset);
    std::int64_t to = by;
    if (whence == SEEK_CUR) to = static_cast<std::int64_t>(c->offset) + by;
    if (whence == SEEK_END) to = static_cast<std::int64_t>(size(self)) + by;
    if (to < 0) return static_cast<toff_t>(-1);
    c->offset = static_cast<std::uint64_t>(to);
    return c->offset;
  }
  static int close(thandle_t) { return 0; }
  static toff_t size(thandle_t self) {
    struct stat info {};
    if (::fstat(static_cast<Client*>(self)->fd, &info) != 0) return 0;
    return static_cast<toff_t>(info.st_size);
  }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
};

LibtiffFile::LibtiffFile(const std::filesystem::path& path, FileWindow& file)
    : client_(std::make_unique<Client>()) {
  client_->fd = file.descriptor();
  TIFFOpenOptions* const options = TIFFOpenOptionsAlloc();
  if (options != nullptr) {
    TIFFOpenOptionsSetErrorHandlerExtR(options, &complain, &client_->complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &ignore, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMostBlockBytes));
    tif_ = TIFFClientOpenExt(path.c_str(), "rm", client_.get(), &Client::read, &Client::write,
                             &Client::seek, &Client::close, &Client::size, &Client::map,
                             &Client::unmap, options);
    TIFFOpenOptionsFree(options);
  }
  if (tif_ == nullptr) fail(MessageId::DataDamaged, {"tiff", complaints()});
  layout_ = layout_of(tif_);
}

LibtiffFile::~LibtiffFile() {
  if (tif_ != nullptr) TIFFClose(tif_);
}

std::string LibtiffFile::complaints() const {
  return client_->complaints.empty() ? std::string(kNoReason) : client_->complaints;
}

}  // namespace chromvale::pictures::detail
