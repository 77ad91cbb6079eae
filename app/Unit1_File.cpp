// SPDX-License-Identifier: MIT
// The File menu: opening a BMP file into both pictures, saving the working picture, and
// ending the program; and pictures of any format named on the command line or dropped on
// the window, which open into both pictures the same way.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "Application.h"
#include "PictureFiles.h"
#include "PictureMemory.h"
#include "Unit1.h"
#include "chromvale/bmp.h"

namespace {

// The local files among the dragged or dropped items, in their order.
std::vector<std::filesystem::path> local_files(const QMimeData* data) {
  std::vector<std::filesystem::path> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.push_back(chromvale::to_path(url.toLocalFile()));
  }
  return files;
}

// The busy cursor while a picture of any size is decoded on the window's thread.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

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
  show_loaded(chromvale::read_bmp_picture(chromvale::to_path(file)));
}

void TForm1::open_any_picture(const std::filesystem::path& file) {
  const BusyCursor busy;
  show_loaded(chromvale::read_any_picture(file));
}

void TForm1::show_loaded(const QImage& loaded) {
  // The working picture takes the loaded pixels, into its own buffer where it can keep
  // one; the source then holds the loaded picture itself, shared with nobody else.
  Image1->copy_picture_from(loaded);
  Image2->set_picture(loaded);
}

void TForm1::open_later(std::vector<std::filesystem::path> files) {
  if (files.empty()) return;
  // Queued rather than opened at once: a picture named on the command line opens into a
  // window already on the screen, and a drop has ended, giving the dragging program back
  // its files, before an error box can hold up the loop.
  QTimer::singleShot(0, this, [this, file = std::move(files.front())] {
    chromvale::guarded([this, &file] { open_any_picture(file); });
  });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!local_files(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> files = local_files(event->mimeData());
  if (files.empty()) return;
  event->acceptProposedAction();
  open_later(std::move(files));
}

void TForm1::N5Click() {
  if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
  // An empty working picture has no rows; the writer refuses it with its own message
  // rather than writing a file that would not load again.
  chromvale::bmp::write(chromvale::to_path(SaveDialog1->selectedFiles().constFirst()),
                        chromvale::rows_of(Image1->picture()));
}
