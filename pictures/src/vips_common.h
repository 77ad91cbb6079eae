// SPDX-License-Identifier: MIT
// What the libvips reader and writer share: an owning handle for libvips' objects, and the
// one reading of libvips' error buffer.
#pragma once

#include <vips/vips.h>

#include <string>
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

// libvips' messages since the buffer was last cleared, without the line break that ends
// them, and the buffer cleared: libvips keeps one buffer for the whole process.
std::string take_vips_errors();

// The same text on one line, as a message shows it: line breaks as "; ", no blanks at the
// end.
std::string one_line(std::string text);

}  // namespace chromvale::pictures::detail
