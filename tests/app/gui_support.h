// SPDX-License-Identifier: MIT
// Helpers for driving the real window on the offscreen platform: answering modal dialogs
// from the event loop while a handler waits in exec(), sending mouse moves, and writing
// small BMP files byte by byte.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace chromvale::testing {

// Waits, polling from the event loop, for a modal widget of type Modal to become the
// active one, then runs answer on it once. Created before the call that opens the dialog.
template <typename Modal>
class ModalAnswer {
 public:
  explicit ModalAnswer(std::function<void(Modal*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* const modal = qobject_cast<Modal*>(QApplication::activeModalWidget());
      if (modal == nullptr || answered_) return;
      answered_ = true;
      timer_.stop();
      answer_(modal);
    });
    timer_.start();
  }
  [[nodiscard]] bool answered() const { return answered_; }

 private:
  std::function<void(Modal*)> answer_;
  QTimer timer_;
  bool answered_ = false;
};

inline void send_mouse_move(QWidget* widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

using Bytes = std::vector<std::uint8_t>;

// A 24-bit uncompressed bottom-up BMP; pixels run row by row from the top-left.
inline Bytes bmp24(int width, int height, const std::vector<Rgb>& pixels) {
  const int stride = (width * 3 + 3) & ~3;
  const auto image_bytes = static_cast<std::uint32_t>(stride * height);
  Bytes out;
  const auto u16 = [&out](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFFu);
    u16(v >> 16);
  };
  out.push_back('B');
  out.push_back('M');
  u32(54 + image_bytes);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);
  u32(image_bytes);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const Rgb& c = pixels[static_cast<std::size_t>(y * width + x)];
      out.push_back(static_cast<std::uint8_t>(c.b));
      out.push_back(static_cast<std::uint8_t>(c.g));
      out.push_back(static_cast<std::uint8_t>(c.r));
    }
    for (int pad = width * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace chromvale::testing
