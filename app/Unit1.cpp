// SPDX-License-Identifier: MIT
// The window's construction (its looks, its two file dialogs, its bindings) and the
// colour methods, which only forward to the colour library so the window holds no colour
// logic of its own.
#include "Unit1.h"

#include <QMoveEvent>
#include <QShowEvent>
#include <QStringList>

#include "Application.h"
#include "chromvale/colour.h"

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kOuterPosition{249, 218};
constexpr QSize kOuterSize{837, 458};
constexpr int kFormPixelSize = 12;
constexpr int kCaptionPixelSize = 21;  // the "原画像" caption

// The form's face first; where it is missing, a proportional Japanese gothic instead.
QFont form_font(const QFont& designed, int pixel_size) {
  QFont font = designed;
  QStringList families = designed.families();
  families.append(QStringLiteral("IPAPGothic"));
  font.setFamilies(families);
  font.setPixelSize(pixel_size);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QString bitmap_filter() {
  return QStringLiteral("ビットマップファイル (*.bmp)");
}

// One of the window's two file dialogs: Qt's own widgets rather than the desktop's, so
// the dialog looks and behaves the same everywhere, filtered to bitmaps.
QFileDialog* bitmap_dialog(QWidget* parent, const QString& name, QFileDialog::AcceptMode mode) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(name);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(mode);
  const bool saving = mode == QFileDialog::AcceptSave;
  dialog->setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setNameFilter(bitmap_filter());
  if (saving) dialog->setDefaultSuffix(QStringLiteral("bmp"));
  return dialog;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  set_up_looks();
  OpenDialog1 = bitmap_dialog(this, QStringLiteral("OpenDialog1"), QFileDialog::AcceptOpen);
  SaveDialog1 = bitmap_dialog(this, QStringLiteral("SaveDialog1"), QFileDialog::AcceptSave);
  bind_handlers();
  // The form gives the outer frame; Qt places a window by its frame but sizes it by its
  // client area, so the size is corrected whenever the frame becomes known.
  move(kOuterPosition);
}

void TForm1::set_up_looks() {
  setFont(form_font(font(), kFormPixelSize));
  Label2->setFont(form_font(Label2->font(), kCaptionPixelSize));
  // The button-face colour behind every control, the scroll boxes' viewports included.
  for (QWidget* const area : {static_cast<QWidget*>(this), ClientArea}) {
    area->setBackgroundRole(QPalette::Button);
    area->setAutoFillBackground(true);
  }
  ScrollBox2Page->setBackgroundRole(QPalette::Button);
}

// Every handler runs guarded, so a failure shows a message instead of ending the program.
void TForm1::bind_handlers() {
  const auto bind = [this](QAction* action, void (TForm1::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { chromvale::guarded([this, handler] { (this->*handler)(); }); });
  };
  bind(N2, &TForm1::N2Click);
  bind(N5, &TForm1::N5Click);
  bind(N3, &TForm1::N3Click);
  bind(ShowAll, &TForm1::ShowAllClick);
  bind(ShowRed, &TForm1::ShowRedClick);
  bind(ShowOrange, &TForm1::ShowOrangeClick);
  bind(ShowYellow, &TForm1::ShowYellowClick);
  bind(ShowOlive, &TForm1::ShowOliveClick);
  bind(ShowGreen, &TForm1::ShowGreenClick);
  bind(ShowTurquioise, &TForm1::ShowTurquioiseClick);
  bind(ShowBlue, &TForm1::ShowBlueClick);
  bind(ShowBluepurple, &TForm1::ShowBluepurpleClick);
  bind(ShowPurple, &TForm1::ShowPurpleClick);
  bind(ShowRedpurple, &TForm1::ShowRedpurpleClick);
  bind(ShowWhite, &TForm1::ShowWhiteClick);
  bind(ShowSaturation, &TForm1::ShowSaturationClick);
  bind(ShowLightness, &TForm1::ShowLightnessClick);
  connect(Image1, &chromvale::PictureView::mouse_moved, this,
          [this](int x, int y) { chromvale::guarded([this, x, y] { Image1MouseMove(x, y); }); });
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  fit_outer_frame();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // A window manager frames the window only after it is shown, and moves it to do so.
  if (isVisible()) fit_outer_frame();
}

void TForm1::fit_outer_frame() {
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame == fitted_frame_) return;
  fitted_frame_ = frame;
  resize(kOuterSize - frame);
  move(kOuterPosition);
}

void TForm1::N3Click() {
  close();
}

int TForm1::Hue_con(int hue, int saturation, int luma) {
  return chromvale::colour::Hue_con(hue, saturation, luma);
}

int TForm1::Hue_con(int first, int saturation, int class_number, int luma) {
  return chromvale::colour::Hue_con(first, saturation, class_number, luma);
}

int TForm1::Max(int a, int b, int c) {
  return chromvale::colour::Max(a, b, c);
}

int TForm1::Min(int a, int b, int c) {
  return chromvale::colour::Min(a, b, c);
}
