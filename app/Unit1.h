// SPDX-License-Identifier: MIT
// The main window: TForm1, built from Unit1.ui, with every handler of the program. The
// class is split by concern over Unit1.cpp (construction, bindings, colour methods),
// Unit1_File.cpp (the File menu, and pictures named on the command line or dropped on the
// window), Unit1_Views.cpp (the Edit menu's views) and Unit1_Readout.cpp (the pixel
// readout under the mouse).
#pragma once

#include <QFileDialog>
#include <QMainWindow>
#include <filesystem>
#include <vector>

#include "PictureView.h"
#include "ui_Unit1.h"

class TForm1 : public QMainWindow, public Ui::TForm1 {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The file dialogs, owned by the window like its controls.
  QFileDialog* OpenDialog1;
  QFileDialog* SaveDialog1;

  void N2Click();
  void N3Click();
  void Image1MouseMove(int X, int Y);
  // Hue_con, Max and Min belong to the window's required interface; the passes call
  // colour:: directly, so nothing in the program calls these.
  static int Hue_con(int hue, int saturation, int luma);
  static int Hue_con(int first, int saturation, int class_number, int luma);
  void Hue_trans(int class_number);
  static int Max(int a, int b, int c);
  static int Min(int a, int b, int c);
  void ShowSaturationClick();
  void ShowLightnessClick();
  void ShowRedClick();
  void ShowGreenClick();
  void ShowBlueClick();
  void ShowOrangeClick();
  void ShowYellowClick();
  void ShowOliveClick();
  void ShowTurquioiseClick();
  void ShowBluepurpleClick();
  void ShowPurpleClick();
  void ShowRedpurpleClick();
  void ShowWhiteClick();
  void N5Click();
  void ShowAllClick();

  // What "開く" does once the dialog has confirmed file: both pictures become the file's.
  void open_picture(const QString& file);

  // A picture of any format the batch companion reads, opened into both pictures as
  // "開く" opens a BMP: the working picture a copy, the source the loaded picture. A file
  // that cannot be read throws the reader's error and leaves both pictures as they were.
  void open_any_picture(const std::filesystem::path& file);
  // Opens the first of files (the command line's names, or the files of a drop) once the
  // event loop next turns, showing a failure in the error box; nothing when files is empty.
  void open_later(std::vector<std::filesystem::path> files);

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // Files dropped on the window open as the command line's do.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Makes the working picture a fresh copy of the source picture, sized into its view.
  chromvale::PixelRows copy_source_to_working();
  // The working picture takes a copy of loaded, the source picture loaded itself.
  void show_loaded(const QImage& loaded);
  void fit_outer_frame();
  // The form's fonts and button-face backgrounds, beyond what Unit1.ui sets.
  void set_up_looks();
  // Connects each menu entry and the pointer readout to its handler.
  void bind_handlers();

  QSize fitted_frame_{-1, -1};  // the frame size the client area was last fitted to
};

// The one window of the program, set by main.
extern TForm1* Form1;
