// SPDX-License-Identifier: MIT
// The picture view draws straight from its QImage, one exposed rectangle at a time, so a
// repaint costs in proportion to what is exposed and never converts the whole picture.
#include "PictureView.h"

#include "PictureMemory.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "chromvale/message.h"

namespace chromvale {

namespace {

constexpr std::uint32_t kNoPixel = 0xFFFFFFFFu;

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
}

void PictureView::set_picture(const QImage& picture) {
  picture_ = picture.isNull() || picture.format() == kPictureFormat
                 ? picture
                 : picture.convertToFormat(kPictureFormat);
  has_picture_ = true;
  fit_to_picture();
  update();
}

void PictureView::copy_picture_from(const QImage& picture) {
  const QImage source = picture.isNull() || picture.format() == kPictureFormat
                            ? picture
                            : picture.convertToFormat(kPictureFormat);
  if (source.isNull()) {
    set_picture(source);
    return;
  }
  const bool reusable = picture_.isDetached() && picture_.size() == source.size() &&
                        picture_.format() == kPictureFormat &&
                        picture_.bytesPerLine() == source.bytesPerLine();
  if (reusable) {
    std::memcpy(picture_.bits(), source.constBits(),
                static_cast<std::size_t>(source.sizeInBytes()));
    has_picture_ = true;
    update();
    return;
  }
  // A buffer of its own now, rather than sharing the source and leaving the copy to Qt's
  // detach on the first write, which would take ordinary, slow-to-touch memory.
  QImage copy = new_picture(source.width(), source.height());
  if (copy.isNull()) throw std::runtime_error(std::string(texts::kNoPictureMemory.japanese));
  const auto row_bytes = static_cast<std::size_t>(source.width()) * 3;
  for (int y = 0; y < source.height(); ++y) {
    std::memcpy(copy.scanLine(y), source.constScanLine(y), row_bytes);
  }
  set_picture(copy);
}

PixelRows PictureView::writable_rows() {
  return rows_of(picture_);
}

std::uint32_t PictureView::colour_at(int x, int y) const {
  if (!picture_.valid(x, y)) return kNoPixel;
  const std::uint8_t* const pixel = picture_.constScanLine(y) + static_cast<std::ptrdiff_t>(x) * 3;
  return std::uint32_t{pixel[2]} | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[0]} << 16;
}

void PictureView::paintEvent(QPaintEvent* event) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  const QRect picture_rect = picture_.rect();
  for (const QRect& exposed : event->region()) {
    const QRect part = exposed & picture_rect;
    if (!part.isEmpty()) painter.drawImage(part.topLeft(), picture_, part);
  }
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  emit mouse_moved(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

void PictureView::fit_to_picture() {
  if (picture_.width() > 0 && picture_.height() > 0) resize(picture_.size());
  // A picture that covers the view makes painting the background underneath a waste.
  setAttribute(Qt::WA_OpaquePaintEvent,
               picture_.width() >= width() && picture_.height() >= height());

  // A view placed on a page of a scroll box, rather than being the box's own widget,
  // sizes the page to reach its far corner, so the box scrolls to every pixel.
  QWidget* const page = parentWidget();
  QWidget* const viewport = page != nullptr ? page->parentWidget() : nullptr;
  const auto* const box =
      viewport != nullptr ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
  if (box != nullptr && box->widget() == page) {
    page->resize(geometry().right() + 1, geometry().bottom() + 1);
  }
}

}  // namespace chromvale
