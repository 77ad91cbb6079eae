// SPDX-License-Identifier: MIT
// The picture view: a widget that holds one 24-bit picture and draws it at its natural
// size from its top-left corner. It takes the picture's size whenever it receives a
// picture with pixels, and reports mouse moves over itself with tracking on, so a
// readout can follow the pointer without a button held.
#pragma once

#include <QImage>
#include <QWidget>

#include "chromvale/pixel_rows.h"

namespace chromvale {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  explicit PictureView(QWidget* parent = nullptr);

  // Whether the view has been given a picture at all; an empty picture counts.
  [[nodiscard]] bool has_picture() const { return has_picture_; }
  [[nodiscard]] const QImage& picture() const { return picture_; }

  // Takes picture (shared, not copied; Qt copies on the first write). A picture that is
  // not 24-bit is converted once here, so every pass can rely on three bytes a pixel.
  void set_picture(const QImage& picture);

  // Makes this view's picture an independent copy of picture. When the view already owns
  // a buffer of the same size, the bytes are copied into it: fresh memory costs far more
  // to touch than copying into pages that are already mapped.
  void copy_picture_from(const QImage& picture);

  // The picture's rows for writing. Detaches from any picture that shares the buffer, so
  // writing through the rows never changes another view.
  [[nodiscard]] PixelRows writable_rows();

  // The colour at (x, y) as 0x00BBGGRR. Where the picture has no pixel (an empty picture,
  // or a position beyond its edge while a drag carries the pointer outside), the read
  // yields 0xFFFFFFFF, which decomposes to white.
  [[nodiscard]] std::uint32_t colour_at(int x, int y) const;

  [[nodiscard]] QSize sizeHint() const override { return size(); }

 signals:
  void mouse_moved(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void fit_to_picture();

  QImage picture_;
  bool has_picture_ = false;
};

}  // namespace chromvale
