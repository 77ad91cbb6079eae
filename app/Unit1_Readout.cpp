// SPDX-License-Identifier: MIT
// The pixel readout: the colour under the pointer in the working picture, as position
// with hue, luma and saturation, and as position with red, green and blue.
#include "Captions.h"
#include "Unit1.h"
#include "chromvale/colour.h"
#include "chromvale/views.h"

void TForm1::Image1MouseMove(int X, int Y) {
  // A view that has never been given a picture makes a blank white one of its own size
  // on the first read, and shows it from then on.
  if (!Image1->has_picture()) {
    QImage blank(Image1->size(), QImage::Format_BGR888);
    blank.fill(Qt::white);
    Image1->set_picture(blank);
  }
  const std::uint32_t colour = Image1->colour_at(X, Y);
  const int r = static_cast<int>(colour & 0xFFu);
  const int g = static_cast<int>(colour >> 8 & 0xFFu);
  const int b = static_cast<int>(colour >> 16 & 0xFFu);
  const auto measures = chromvale::colour::measure(r, g, b, chromvale::colour::Variant::Readout);
  chromvale::set_caption(Label1,
                         QString::fromStdString(chromvale::views::hsl_text(X, Y, measures)));
  chromvale::set_caption(Label3, QString::fromStdString(chromvale::views::rgb_text(X, Y, r, g, b)));
}
