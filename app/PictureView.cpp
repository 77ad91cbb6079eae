// The picture view draws straight from its QImage, one exposed rectangle at a time, so a
// repaint costs in proportion to what is exposed and never converts the whole picture.
#include "PictureView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <cmath>
#include <cstring>

namespace chromvale {

namespace {

constexpr QImage::Format kPixelFormat = QImage::Format_BGR888;
constexpr std::uint32_t kNoPixel = 0xFFFFFFFFu;

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
}

void PictureView::set_picture(const QImage& picture) {
  picture_ = picture.isNull() || picture.format() == kPixelFormat
                 ? picture
                 : picture.convertToFormat(kPixelFormat);
  has_picture_ = true;
  fit_to_picture();
  update();
}

void PictureView::copy_picture_from(const QImage& source) {
  const bool reusable = !source.isNull() && source.format() == kPixelFormat &&
                        picture_.isDetached() && picture_.size() == source.size() &&
                        picture_.format() == kPixelFormat;
  if (!reusable) {
    set_picture(source);
    return;
  }
  // Both images are 24-bit of the same size, hence of the same row layout.
  const auto bytes = static_cast<std::size_t>(source.sizeInBytes());
  std::memcpy(picture_.bits(), source.constBits(), bytes);
  has_picture_ = true;
  update();
}

PixelRows PictureView::writable_rows() {
  if (picture_.isNull()) return {};
  return {picture_.bits(), picture_.bytesPerLine(), picture_.width(), picture_.height()};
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
