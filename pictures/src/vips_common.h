// SPDX-License-Identifier: MIT
// What the libvips reader, its windows and the writer share: starting libvips with only our
// loaders allowed, finding and running those loaders, an owning handle for libvips'
// objects, and the one reading of libvips' error buffer.
#pragma once

#include <vips/vips.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace chromvale::pictures::detail {

// Owns one reference to a GObject (a VipsImage, a VipsRegion) and drops it on leaving
// scope; moved, never copied.
template <class Object>
class Owned {
 public:
  Owned() = default;
  // Takes over the reference a libvips call returned; null owns nothing.
  explicit Owned(Object* object) : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    Owned(std::move(other)).swap(*this);
    return *this;
  }
  ~Owned() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  [[nodiscard]] Object* get() const { return object_; }
  void swap(Owned& other) noexcept { std::swap(object_, other.object_); }

 private:
  Object* object_ = nullptr;
};

using ImageRef = Owned<VipsImage>;
using RegionRef = Owned<VipsRegion>;

// Starts libvips once: loaders unsafe for untrusted input blocked, and every loader but
// ours blocked too, so that no other format (SVG, PDF, a toolkit that shells out) can run
// whatever a file contains; no operation cache, which would keep files and pixels open.
void vips_start();
// Starts libvips, and sets how many threads each stream decodes on (at least 1).
void vips_set_threads(int threads);

// The format ("jpeg", "png", "tiff", "webp", "heif", "gif") whose loader libvips finds for
// the file by its content, sniffed through the reader's own descriptor; or null, with
// libvips' words for the file in its buffer.
const char* vips_format(const std::filesystem::path& path, int descriptor);

// The file's first page through the loader of its format, failing on truncated data rather
// than filling the missing rows with grey; null, with libvips' words in its buffer, when
// the loader refuses it.
ImageRef vips_load(const std::filesystem::path& path, std::string_view format, VipsAccess access);

// libvips' messages since the buffer was last cleared, without the line break that ends
// them, and the buffer cleared: libvips keeps one buffer for the whole process.
std::string take_vips_errors();

// The same text on one line, as a message shows it: line breaks as "; ", no blanks at the
// end.
std::string one_line(std::string text);

// libvips' last warning on this thread: a loader may refuse a file with a warning and an
// empty error. Cleared with the error buffer by vips_begin_picture().
const std::string& vips_last_warning();
// Empties libvips' error buffer and this thread's last warning, as every picture starts.
void vips_begin_picture();

}  // namespace chromvale::pictures::detail
