// SPDX-License-Identifier: MIT
// The File menu: opening a BMP file into both pictures, saving the working picture, and
// ending the program.
#include <QDir>

#include "PictureMemory.h"
#include "Unit1.h"
#include "chromvale/bmp.h"

namespace {

std::filesystem::path to_path(const QString& file) {
  return std::filesystem::path(QDir::toNativeSeparators(file).toStdU16String());
}

// Decodes the file straight into the buffer of a new image, so the picture is never
// held twice. Nothing is assigned unless the whole file has been read.
QImage read_picture(const QString& file) {
  QImage picture;
  chromvale::bmp::read(to_path(file), [&picture](int width, int height) {
    picture = chromvale::new_picture(width, height);
    // A null image (no memory) hands back no rows, which the reader reports in Japanese.
    return chromvale::rows_of(picture);
  });
  return picture;
}

}  // namespace

void TForm1::N2Click() {
  if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    open_picture(OpenDialog1->selectedFiles().constFirst());
    return;
  }
  // Cancelled: the source becomes a copy of whatever the working picture holds, an
  // empty picture if it held none yet.
  if (!Image1->has_picture()) Image1->set_picture(QImage());
  Image2->set_picture(Image1->picture());
}

void TForm1::open_picture(const QString& file) {
  // A failed read throws before either picture is touched, so both keep what they held.
  const QImage loaded = read_picture(file);
  // The working picture takes the loaded pixels, into its own buffer where it can keep
  // one; the source then holds the loaded picture itself, shared with nobody else.
  Image1->copy_picture_from(loaded);
  Image2->set_picture(loaded);
}

void TForm1::N5Click() {
  if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
  // An empty working picture has no rows; the writer refuses it with its own message
  // rather than writing a file that would not load again.
  chromvale::bmp::write(to_path(SaveDialog1->selectedFiles().constFirst()),
                        chromvale::rows_of(Image1->picture()));
}
