// SPDX-License-Identifier: MIT
// The Edit menu: each view makes the working picture a fresh copy of the source picture
// and renders it in place, so views never compound and the source is never written.
#include "Captions.h"
#include "Unit1.h"
#include "chromvale/views.h"

namespace views = chromvale::views;

chromvale::PixelRows TForm1::copy_source_to_working() {
  // An untouched source view holds no picture; the copy is then an empty picture.
  Image1->copy_picture_from(Image2->picture());
  return Image1->writable_rows();
}

void TForm1::Hue_trans(int class_number) {
  const chromvale::PixelRows rows = copy_source_to_working();
  const std::int64_t count = views::hue_pass(rows, class_number);
  // The divisor is the working view's own size: the picture's once one has been loaded,
  // the view's starting size before that.
  const std::int64_t view_pixels = std::int64_t{Image1->width()} * Image1->height();
  const int percent = views::occupancy_percent(count, view_pixels);
  chromvale::set_caption(Label4, QString::fromStdString(views::occupancy_text(percent)));
  Image1->update();
}

void TForm1::ShowSaturationClick() {
  views::saturation_pass(copy_source_to_working());
  Image1->update();
}

void TForm1::ShowLightnessClick() {
  views::lightness_pass(copy_source_to_working());
  Image1->update();
}

void TForm1::ShowAllClick() {
  Hue_trans(0);
}
void TForm1::ShowRedClick() {
  Hue_trans(1);
}
void TForm1::ShowOrangeClick() {
  Hue_trans(2);
}
void TForm1::ShowYellowClick() {
  Hue_trans(3);
}
void TForm1::ShowOliveClick() {
  Hue_trans(4);
}
void TForm1::ShowGreenClick() {
  Hue_trans(5);
}
void TForm1::ShowTurquioiseClick() {
  Hue_trans(6);
}
void TForm1::ShowBlueClick() {
  Hue_trans(7);
}
void TForm1::ShowBluepurpleClick() {
  Hue_trans(8);
}
void TForm1::ShowPurpleClick() {
  Hue_trans(9);
}
void TForm1::ShowRedpurpleClick() {
  Hue_trans(10);
}
void TForm1::ShowWhiteClick() {
  Hue_trans(11);
}
