// SPDX-License-Identifier: MIT
// The real window on the offscreen platform: its form, every menu entry, the file
// dialogs and error box driven as a user would, pictures of every format named to it or
// dropped on it, and the pixel readout.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Application.h"
#include "PictureFiles.h"
#include "Unit1.h"
#include "chromvale/bmp.h"
#include "chromvale/colour.h"
#include "chromvale/pictures.h"
#include "chromvale/samples.h"
#include "chromvale/views.h"
#include "gui_support.h"
#include "huge_rle_file.h"

namespace {

using chromvale::testing::bmp24;
using chromvale::testing::ModalAnswer;
using chromvale::testing::Rgb;
using chromvale::testing::send_mouse_move;
using chromvale::testing::write_file;
namespace fs = std::filesystem;

Rgb pixel_of(const QImage& image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

std::vector<Rgb> pixels_of(const QImage& image) {
  std::vector<Rgb> out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) out.push_back(pixel_of(image, x, y));
  return out;
}

// A picture with a little of everything: saturated hues across the wheel, greys, dark and
// light pixels, so every view gives a non-trivial rendering.
std::vector<Rgb> varied_pixels(int width, int height) {
  std::vector<Rgb> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.push_back({(x * 37 + y * 11) % 256, (x * 13 + y * 61) % 256, (x * 89 + y * 7) % 256});
    }
  }
  return out;
}

// Types the file's full name into the dialog, as a user would. (selectFile leaves the name
// field alone while it has the focus, and a file still selected in the list from an
// earlier showing would win over a name set programmatically.)
void choose(QFileDialog* dialog, const fs::path& file) {
  for (auto* const view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
  auto* const name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(file.string()));
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    form_.show();
  }

  fs::path path(const std::string& name) const {
    return fs::path(dir_.path().toStdString()) / name;
  }

  fs::path fixture(const std::string& name, int width, int height, const std::vector<Rgb>& pixels) {
    const fs::path file = path(name);
    write_file(file, bmp24(width, height, pixels));
    return file;
  }

  // Runs a handler of form that opens a modal file dialog, and answers the dialog with
  // file, or cancels it when file is empty.
  static void through_dialog(TForm1& form, void (TForm1::*handler)(), const fs::path& file) {
    ModalAnswer<QFileDialog> answer([&file](QFileDialog* dialog) {
      if (file.empty()) {
        static_cast<QDialog*>(dialog)->reject();
        return;
      }
      choose(dialog, file);
      static_cast<QDialog*>(dialog)->accept();
    });
    (form.*handler)();
    EXPECT_TRUE(answer.answered());
  }
  void open(const fs::path& file) { through_dialog(form_, &TForm1::N2Click, file); }
  void open_cancelled() { through_dialog(form_, &TForm1::N2Click, {}); }
  void save(const fs::path& file) { through_dialog(form_, &TForm1::N5Click, file); }

  // Triggers action through its menu binding, answering the file dialog with file if it
  // opens one, and returns the text of the error box that follows (empty when none does).
  std::string error_from(QAction* action, const fs::path& file) {
    std::string message;
    std::string title;
    ModalAnswer<QMessageBox> error([&](QMessageBox* box) {
      message = box->text().toStdString();
      title = box->windowTitle().toStdString();
      box->button(QMessageBox::Ok)->click();
    });
    ModalAnswer<QFileDialog> answer([&file](QFileDialog* dialog) {
      choose(dialog, file);
      static_cast<QDialog*>(dialog)->accept();
    });
    action->trigger();
    if (error.answered()) {
      EXPECT_EQ(title, "Chromvale");
    }
    return message;
  }

  std::string label(const QLabel* l) const { return l->text().toStdString(); }
  QImage working() const { return form_.Image1->picture(); }
  QImage source() const { return form_.Image2->picture(); }

  QTemporaryDir dir_;
  TForm1 form_;
};

// ---- The form ----------------------------------------------------------------------------

TEST_F(WindowTest, WindowHasItsCaptionPositionAndOuterSize) {
  EXPECT_EQ(form_.windowTitle().toStdString(), "Chromvale");
  EXPECT_EQ(form_.frameGeometry(), QRect(249, 218, 837, 458));
  EXPECT_EQ(form_.backgroundRole(), QPalette::Button);
  EXPECT_EQ(form_.centralWidget()->backgroundRole(), QPalette::Button);
}

TEST_F(WindowTest, ControlsHaveTheirParentsPositionsSizesAndCaptions) {
  struct Control {
    const char* name;
    const char* parent;
    QRect geometry;
    const char* caption;
  };
  const Control controls[] = {
      {"Label1", "ClientArea", {448, 16, 45, 12}, "HSL表示"},
      {"Label3", "ClientArea", {448, 32, 48, 12}, "RGB表示"},
      {"Label4", "ClientArea", {448, 48, 72, 12}, "色占有率表示"},
      {"Label2", "ClientArea", {544, 96, 63, 21}, "原画像"},
      {"ScrollBox1", "ClientArea", {0, 0, 433, 356}, nullptr},
      {"Image1", "qt_scrollarea_viewport", {0, 0, 366, 326}, nullptr},
      {"ScrollBox2", "ClientArea", {464, 128, 233, 233}, nullptr},
      {"Image2", "ScrollBox2Page", {3, 3, 225, 225}, nullptr},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    const auto* const widget = form_.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.parent);
    EXPECT_EQ(widget->geometry(), c.geometry);
    if (c.caption != nullptr) {
      EXPECT_EQ(qobject_cast<const QLabel*>(widget)->text().toStdString(), c.caption);
    }
  }
  EXPECT_EQ(form_.ScrollBox1->widget(), form_.Image1);
  EXPECT_EQ(form_.ScrollBox2->widget(), form_.ScrollBox2Page);
  EXPECT_FALSE(form_.ScrollBox1->widgetResizable());
  EXPECT_FALSE(form_.ScrollBox2->widgetResizable());
  // Tab order: ScrollBox1 first, then ScrollBox2.
  const QWidget* next = form_.ScrollBox1->nextInFocusChain();
  while (next != form_.ScrollBox1 && (next->focusPolicy() & Qt::TabFocus) == 0)
    next = next->nextInFocusChain();
  EXPECT_EQ(next, form_.ScrollBox2);
}

TEST_F(WindowTest, StartCaptionsFitTheirLabels) {
  for (const QLabel* l : {form_.Label1, form_.Label2, form_.Label3, form_.Label4}) {
    SCOPED_TRACE(l->objectName().toStdString());
    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width() + 2);
  }
}

TEST_F(WindowTest, FontIsTheFormFaceOrAJapaneseGothicAtTwelvePixels) {
  const QFont font = form_.font();
  ASSERT_GE(font.families().size(), 2);
  EXPECT_EQ(font.families()[0].toStdString(), "ＭＳ Ｐゴシック");
  EXPECT_EQ(font.families()[1].toStdString(), "IPAPGothic");
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_EQ(form_.Label1->font().pixelSize(), 12);
  EXPECT_EQ(form_.Label2->font().pixelSize(), 21);
  // The face actually used, which shows whether Japanese will render at all.
  const std::string used = QFontInfo(form_.Label1->font()).family().toStdString();
  EXPECT_TRUE(used == "ＭＳ Ｐゴシック" || used == "IPAPGothic" || used == "IPA Pゴシック") << used;
}

TEST_F(WindowTest, MenuTreeInDisplayOrder) {
  // Each entry is "name:caption", a submenu's entries follow it indented by two spaces.
  std::vector<std::string> tree;
  std::function<void(const QList<QAction*>&, const std::string&)> walk =
      [&](const QList<QAction*>& actions, const std::string& indent) {
        for (const QAction* action : actions) {
          const QMenu* const menu = action->menu();
          const QString name = menu != nullptr ? menu->objectName() : action->objectName();
          tree.push_back(indent + name.toStdString() + ":" + action->text().toStdString());
          EXPECT_FALSE(action->isSeparator());
          EXPECT_FALSE(action->isCheckable());
          EXPECT_TRUE(action->shortcut().isEmpty());
          if (menu != nullptr) walk(menu->actions(), indent + "  ");
        }
      };
  ASSERT_EQ(form_.menuBar(), form_.MainMenu1);
  walk(form_.MainMenu1->actions(), "");
  const std::vector<std::string> expected = {
      "N1:ファイル",
      "  N2:開く",
      "  N5:保存",
      "  N3:終了",
      "N4:編集",
      "  ShowHue:色相表示",
      "    ShowAll:全て表示",
      "    ShowRed:赤",
      "    ShowOrange:オレンジ",
      "    ShowYellow:黄",
      "    ShowOlive:黄緑",
      "    ShowGreen:緑",
      "    ShowTurquioise:青緑",
      "    ShowBlue:青",
      "    ShowBluepurple:青紫",
      "    ShowPurple:紫",
      "    ShowRedpurple:赤紫",
      "    ShowWhite:白",
      "  ShowSaturation:彩度表示",
      "  ShowLightness:明度表示",
  };
  EXPECT_EQ(tree, expected);
}

TEST_F(WindowTest, PictureViewsHaveDistinctAccessibleNamesAndTrackTheMouse) {
  const QString working = form_.Image1->accessibleName();
  const QString original = form_.Image2->accessibleName();
  EXPECT_FALSE(working.isEmpty());
  EXPECT_FALSE(original.isEmpty());
  EXPECT_NE(working, original);
  EXPECT_TRUE(form_.Image1->hasMouseTracking());
}

TEST_F(WindowTest, FileDialogsAreQtsOwnWithTheBitmapFilter) {
  for (const QFileDialog* dialog : {form_.OpenDialog1, form_.SaveDialog1}) {
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->nameFilters(), QStringList{"ビットマップファイル (*.bmp)"});
  }
  EXPECT_EQ(form_.OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(form_.SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(form_.SaveDialog1->defaultSuffix().toStdString(), "bmp");
}

TEST_F(WindowTest, QtTextsAreJapanese) {
  // The dialogs' buttons come from Qt's own translation.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
  EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST_F(WindowTest, ResizingLeavesControlsWhereTheyAre) {
  std::map<const QWidget*, QRect> before;
  for (const QWidget* w : form_.centralWidget()->findChildren<QWidget*>())
    before[w] = w->geometry();
  for (const QSize size : {QSize(1200, 900), QSize(300, 200), QSize(837, 458)}) {
    form_.resize(size);
    QCoreApplication::processEvents();
    for (const QWidget* w : form_.centralWidget()->findChildren<QWidget*>())
      EXPECT_EQ(w->geometry(), before[w])
          << w->objectName().toStdString() << " at " << size.width() << "x" << size.height();
  }
}

// ---- File commands ------------------------------------------------------------------------

TEST_F(WindowTest, OpenShowsThePictureInBothViewsWhichScroll) {
  const auto pixels = varied_pixels(800, 600);
  open(fixture("big.bmp", 800, 600, pixels));
  EXPECT_EQ(form_.Image1->size(), QSize(800, 600));
  EXPECT_EQ(form_.Image2->size(), QSize(800, 600));
  EXPECT_EQ(pixels_of(working()), pixels);
  EXPECT_EQ(pixels_of(source()), pixels);
  QCoreApplication::processEvents();
  for (const QScrollArea* box : {form_.ScrollBox1, form_.ScrollBox2}) {
    EXPECT_GT(box->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
  }
  // The labels are not touched by opening.
  EXPECT_EQ(label(form_.Label1), "HSL表示");
  EXPECT_EQ(label(form_.Label4), "色占有率表示");
}

TEST_F(WindowTest, OpenCancelledAtStartLeavesBothViewsEmptyAtTheirStartSizes) {
  open_cancelled();
  EXPECT_TRUE(form_.Image1->has_picture());
  EXPECT_TRUE(form_.Image2->has_picture());
  EXPECT_TRUE(working().isNull());
  EXPECT_TRUE(source().isNull());
  EXPECT_EQ(form_.Image1->size(), QSize(366, 326));
  EXPECT_EQ(form_.Image2->size(), QSize(225, 225));
  // The view holds an empty picture now, so a read makes no white one.
  send_mouse_move(form_.Image1, {5, 7});
  EXPECT_TRUE(working().isNull());
  EXPECT_EQ(label(form_.Label3), "(5,7)=R:255G:255B:255");
}

TEST_F(WindowTest, OpenCancelledAfterRedMakesTheRenderingTheSource) {
  // Red, blue, orange-ish: only the first is in class 1.
  open(fixture("three.bmp", 3, 1, {{255, 0, 0}, {0, 0, 255}, {200, 100, 50}}));
  form_.ShowRed->trigger();
  open_cancelled();
  const std::vector<Rgb> mask = {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(pixels_of(source()), mask);
  // "全て表示" now renders the mask: white is grey, black is dark, so all give code 0.
  form_.ShowAll->trigger();
  EXPECT_EQ(pixels_of(working()), (std::vector<Rgb>{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(pixels_of(source()), mask);
}

TEST_F(WindowTest, ZeroByteFileEmptiesBothPicturesAndKeepsTheViewSizes) {
  open(fixture("small.bmp", 4, 2, varied_pixels(4, 2)));
  const fs::path empty = path("empty.bmp");
  write_file(empty, {});
  open(empty);
  EXPECT_TRUE(working().isNull());
  EXPECT_TRUE(source().isNull());
  EXPECT_EQ(form_.Image1->size(), QSize(4, 2));
  EXPECT_EQ(form_.Image2->size(), QSize(4, 2));
}

TEST_F(WindowTest, BrokenFilesShowTheReadersMessageAndLeaveBothPictures) {
  struct Case {
    const char* name;
    chromvale::testing::Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"not-bm.bmp",
       {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "ビットマップイメージが不正です"},
      {"five.bmp", {'B', 'M', 0, 0, 0}, "ストリームからの読み込みエラー"},
  };
  const auto pixels = varied_pixels(5, 3);
  open(fixture("good.bmp", 5, 3, pixels));
  form_.ShowSaturation->trigger();
  const auto rendered = pixels_of(working());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.name), c.bytes);
    EXPECT_EQ(error_from(form_.N2, path(c.name)), c.message);
    EXPECT_EQ(pixels_of(working()), rendered);
    EXPECT_EQ(pixels_of(source()), pixels);
  }
  // The window goes on working.
  form_.ShowLightness->trigger();
  EXPECT_NE(pixels_of(working()), rendered);
}

TEST_F(WindowTest, MissingFileIsReportedNotFatal) {
  // The dialog refuses names that do not exist, so the reader is asked directly through
  // a file removed after it was chosen.
  const fs::path file = fixture("gone.bmp", 1, 1, {{1, 2, 3}});
  ModalAnswer<QMessageBox> error([](QMessageBox* box) { box->accept(); });
  ModalAnswer<QFileDialog> answer([&file](QFileDialog* dialog) {
    choose(dialog, file);
    fs::remove(file);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  form_.N2->trigger();
  EXPECT_TRUE(error.answered());
  EXPECT_FALSE(form_.Image2->has_picture());
}

TEST_F(WindowTest, SaveWritesTheWorkingPictureAfterEachView) {
  struct Case {
    QAction* TForm1::*action;  // null: save right after opening
    const char* name;
  };
  const Case cases[] = {
      {nullptr, "loaded"},
      {&TForm1::ShowAll, "all"},
      {&TForm1::ShowRed, "red"},
      {&TForm1::ShowWhite, "white"},
      {&TForm1::ShowSaturation, "saturation"},
      {&TForm1::ShowLightness, "lightness"},
  };
  const int width = 7;
  const int height = 5;
  const auto pixels = varied_pixels(width, height);
  open(fixture("in.bmp", width, height, pixels));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.action != nullptr) (form_.*c.action)->trigger();
    const fs::path out = path(std::string(c.name) + ".bmp");
    save(out);
    // What the pass makes of the source, computed without the window.
    chromvale::Image24 expected(width, height);
    for (int y = 0; y < height; ++y)
      std::memcpy(expected.rows().row(y), source().constScanLine(y), width * 3);
    const std::string name = c.name;
    if (name == "all") chromvale::views::hue_pass(expected.rows(), 0);
    if (name == "red") chromvale::views::hue_pass(expected.rows(), 1);
    if (name == "white") chromvale::views::hue_pass(expected.rows(), 11);
    if (name == "saturation") chromvale::views::saturation_pass(expected.rows());
    if (name == "lightness") chromvale::views::lightness_pass(expected.rows());
    const chromvale::Image24 saved = chromvale::bmp::read(out);
    ASSERT_EQ(saved.width(), width);
    ASSERT_EQ(saved.height(), height);
    for (int y = 0; y < height; ++y)
      EXPECT_EQ(std::memcmp(saved.rows().row(y), expected.rows().row(y), width * 3), 0) << y;
  }
  EXPECT_EQ(pixels_of(source()), pixels);
}

TEST_F(WindowTest, SaveAddsTheDefaultSuffix) {
  open(fixture("in.bmp", 2, 2, varied_pixels(2, 2)));
  save(path("plain"));
  EXPECT_TRUE(fs::exists(path("plain.bmp")));
}

TEST_F(WindowTest, SaveCancelledWritesNothing) {
  open(fixture("in.bmp", 2, 2, varied_pixels(2, 2)));
  save({});
  EXPECT_EQ(std::distance(fs::directory_iterator(path("")), fs::directory_iterator()), 1);
}

TEST_F(WindowTest, SavingAnEmptyPictureIsRefusedAndWritesNoFile) {
  open_cancelled();
  const std::string message = error_from(form_.N5, path("empty.bmp"));
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(fs::exists(path("empty.bmp")));
}

// A save that fails (here the folder chosen is removed before the save) is shown in the
// error box with the file's name, and both pictures stay as they were.
TEST_F(WindowTest, SaveFailuresShowTheFileInTheErrorBoxAndKeepThePictures) {
  const auto pixels = varied_pixels(3, 2);
  open(fixture("in.bmp", 3, 2, pixels));
  form_.ShowSaturation->trigger();
  const auto rendered = pixels_of(working());

  fs::create_directory(path("gone"));
  const fs::path target = path("gone") / "out.bmp";
  std::string message;
  ModalAnswer<QMessageBox> error([&](QMessageBox* box) {
    message = box->text().toStdString();
    box->accept();
  });
  ModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
    choose(dialog, target);
    fs::remove_all(path("gone"));
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  form_.N5->trigger();
  EXPECT_TRUE(error.answered());
  EXPECT_NE(message.find(target.string()), std::string::npos) << message;
  EXPECT_NE(message.find("保存先のフォルダーがありません"), std::string::npos) << message;
  EXPECT_EQ(pixels_of(working()), rendered);
  EXPECT_EQ(pixels_of(source()), pixels);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // it reserves more address space than any limit
#else
constexpr bool kAddressSanitizer = false;
#endif

// The address space this process holds now, in bytes.
rlim_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Under a lowered limit on the address space, a picture that does not fit is refused with
// the window's own message, and the window goes on with the pictures it had. The limit is
// lowered in a child process (the test binary run again for this test alone), so that it
// never touches the process running the other tests.
TEST_F(WindowTest, PictureTooLargeForTheMemoryIsRefusedAndTheWindowGoesOn) {
  if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under ASan";
  const auto pixels = varied_pixels(4, 4);
  open(fixture("small.bmp", 4, 4, pixels));
  const std::string huge = huge_rle_file();
  write_file(path("huge.bmp"), chromvale::testing::Bytes(huge.begin(), huge.end()));

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit lowered{};
        if (::getrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(2);
        lowered.rlim_cur = address_space_in_use() + (rlim_t{256} << 20);
        if (::setrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(2);
        const std::string message = error_from(form_.N2, path("huge.bmp"));
        const bool refused = message == "画像のメモリーを確保できませんでした";
        const bool kept = pixels_of(source()) == pixels;
        form_.ShowLightness->trigger();
        const bool usable = pixels_of(working()) != pixels;
        std::fprintf(stderr, "refused %d kept %d usable %d: %s\n", refused, kept, usable,
                     message.c_str());
        std::_Exit(refused && kept && usable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "refused 1 kept 1 usable 1");
}

TEST_F(WindowTest, ExitClosesTheWindow) {
  form_.N3->trigger();
  EXPECT_FALSE(form_.isVisible());
}

// ---- Hue views ----------------------------------------------------------------------------

TEST_F(WindowTest, HueViewsRenderAndReportTheShare) {
  struct Case {
    QAction* TForm1::*action;
    std::vector<Rgb> in;
    std::vector<Rgb> out;
    const char* label;
  };
  const Case cases[] = {
      {&TForm1::ShowRed,
       {{255, 0, 0}, {0, 0, 255}},
       {{255, 255, 255}, {0, 0, 0}},
       "指定色画素の割合:50％"},
      {&TForm1::ShowRed,
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 0}},
       {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}},
       "指定色画素の割合:33％"},
      {&TForm1::ShowAll,
       {{255, 0, 0}, {100, 150, 200}},
       {{60, 60, 60}, {180, 180, 180}},
       "指定色画素の割合:0％"},
      {&TForm1::ShowWhite,
       {{151, 151, 151}, {151, 151, 151}},
       {{255, 255, 255}, {255, 255, 255}},
       "指定色画素の割合:100％"},
      {&TForm1::ShowWhite, {{150, 150, 150}}, {{0, 0, 0}}, "指定色画素の割合:0％"},
      // Pure blue is dark by luma, so black in both neighbouring classes.
      {&TForm1::ShowBlue, {{0, 0, 255}}, {{0, 0, 0}}, "指定色画素の割合:0％"},
      {&TForm1::ShowBluepurple, {{0, 0, 255}}, {{0, 0, 0}}, "指定色画素の割合:0％"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const int width = static_cast<int>(c.in.size());
    open(fixture("case" + std::to_string(n++) + ".bmp", width, 1, c.in));
    (form_.*c.action)->trigger();
    EXPECT_EQ(pixels_of(working()), c.out);
    EXPECT_EQ(label(form_.Label4), c.label);
    EXPECT_EQ(pixels_of(source()), c.in);
  }
}

TEST_F(WindowTest, EveryEditEntryIsBoundToItsView) {
  using chromvale::views::ViewKind;
  struct Case {
    QAction* TForm1::*action;
    ViewKind kind;
    int class_number;  // for the hue views
  };
  const Case cases[] = {
      {&TForm1::ShowAll, ViewKind::HueClasses, 0},
      {&TForm1::ShowRed, ViewKind::HueClasses, 1},
      {&TForm1::ShowOrange, ViewKind::HueClasses, 2},
      {&TForm1::ShowYellow, ViewKind::HueClasses, 3},
      {&TForm1::ShowOlive, ViewKind::HueClasses, 4},
      {&TForm1::ShowGreen, ViewKind::HueClasses, 5},
      {&TForm1::ShowTurquioise, ViewKind::HueClasses, 6},
      {&TForm1::ShowBlue, ViewKind::HueClasses, 7},
      {&TForm1::ShowBluepurple, ViewKind::HueClasses, 8},
      {&TForm1::ShowPurple, ViewKind::HueClasses, 9},
      {&TForm1::ShowRedpurple, ViewKind::HueClasses, 10},
      {&TForm1::ShowWhite, ViewKind::HueClasses, 11},
      {&TForm1::ShowSaturation, ViewKind::Saturation, 0},
      {&TForm1::ShowLightness, ViewKind::Lightness, 0},
  };
  const int width = 64;
  const int height = 48;
  open(fixture("wheel.bmp", width, height, varied_pixels(width, height)));
  for (const Case& c : cases) {
    SCOPED_TRACE((form_.*c.action)->text().toStdString());
    chromvale::Image24 expected(width, height);
    for (int y = 0; y < height; ++y)
      std::memcpy(expected.rows().row(y), source().constScanLine(y), width * 3);
    const std::int64_t count = chromvale::views::view_pass(expected.rows(), c.kind, c.class_number);
    const std::string before = label(form_.Label4);
    (form_.*c.action)->trigger();
    for (int y = 0; y < height; ++y)
      ASSERT_EQ(std::memcmp(working().constScanLine(y), expected.rows().row(y), width * 3), 0);
    if (c.kind == ViewKind::HueClasses) {
      const int percent = chromvale::views::occupancy_percent(count, width * height);
      EXPECT_EQ(label(form_.Label4), chromvale::views::occupancy_text(percent));
    } else {
      EXPECT_EQ(label(form_.Label4), before);  // the grey views leave the share alone
    }
  }
}

TEST_F(WindowTest, ViewsNeverCompound) {
  const auto pixels = varied_pixels(9, 9);
  open(fixture("in.bmp", 9, 9, pixels));
  form_.ShowYellow->trigger();
  const auto alone = pixels_of(working());
  for (QAction* first : {form_.ShowRed, form_.ShowSaturation, form_.ShowLightness}) {
    first->trigger();
    form_.ShowYellow->trigger();
    EXPECT_EQ(pixels_of(working()), alone);
  }
  EXPECT_EQ(pixels_of(source()), pixels);
}

TEST_F(WindowTest, WorkingBufferIsKeptAcrossViewsAndTheSourceIsNeverWritten) {
  open(fixture("in.bmp", 16, 16, varied_pixels(16, 16)));
  const uchar* const source_bytes = source().constBits();
  form_.ShowAll->trigger();
  const uchar* const working_bytes = working().constBits();
  EXPECT_NE(working_bytes, source_bytes);
  for (QAction* view : {form_.ShowRed, form_.ShowSaturation, form_.ShowLightness}) {
    view->trigger();
    EXPECT_EQ(working().constBits(), working_bytes);
    EXPECT_EQ(source().constBits(), source_bytes);
  }
  EXPECT_EQ(pixels_of(source()), varied_pixels(16, 16));
}

TEST_F(WindowTest, HueViewWithNothingLoadedDividesByTheStartSize) {
  form_.ShowRed->trigger();
  EXPECT_EQ(label(form_.Label4), "指定色画素の割合:0％");
  EXPECT_TRUE(working().isNull());
  EXPECT_EQ(form_.Image1->size(), QSize(366, 326));
}

TEST_F(WindowTest, GreyViewsWithNothingLoadedChangeNothing) {
  for (QAction* view : {form_.ShowSaturation, form_.ShowLightness}) {
    view->trigger();
    EXPECT_TRUE(working().isNull());
    EXPECT_EQ(label(form_.Label4), "色占有率表示");
    EXPECT_EQ(form_.Image1->size(), QSize(366, 326));
  }
}

TEST_F(WindowTest, SaturationAndLightnessGreys) {
  const std::vector<Rgb> in = {{255, 0, 0}, {0, 255, 0},     {0, 0, 255},   {255, 255, 255},
                               {0, 0, 0},   {128, 128, 128}, {200, 100, 50}};
  open(fixture("greys.bmp", static_cast<int>(in.size()), 1, in));
  form_.ShowSaturation->trigger();
  const std::vector<int> saturation = {255, 255, 255, 0, 0, 0, 191};
  const std::vector<int> lightness = {76, 150, 28, 255, 0, 128, 124};
  std::vector<Rgb> expected;
  for (int v : saturation) expected.push_back({v, v, v});
  EXPECT_EQ(pixels_of(working()), expected);
  form_.ShowLightness->trigger();
  expected.clear();
  for (int v : lightness) expected.push_back({v, v, v});
  EXPECT_EQ(pixels_of(working()), expected);
}

// ---- Readout ------------------------------------------------------------------------------

TEST_F(WindowTest, ReadoutReportsThePixelUnderThePointer) {
  std::vector<Rgb> pixels(30 * 30, {0, 0, 0});
  pixels[0] = {200, 100, 50};
  pixels[20 * 30 + 10] = {255, 0, 0};
  pixels[1] = {255, 255, 255};
  open(fixture("points.bmp", 30, 30, pixels));
  struct Case {
    QPointF at;
    const char* hsl;
    const char* rgb;
  };
  const Case cases[] = {
      {{10, 20}, "(10,20)=H:0L:76S:100", "(10,20)=R:255G:0B:0"},
      {{0, 0}, "(0,0)=H:20L:124S:75", "(0,0)=R:200G:100B:50"},
      {{1.6, 0.4}, "(1,0)=H:0L:255S:0", "(1,0)=R:255G:255B:255"},
      {{2, 0}, "(2,0)=H:0L:0S:0", "(2,0)=R:0G:0B:0"},
  };
  for (const Case& c : cases) {
    send_mouse_move(form_.Image1, c.at);
    EXPECT_EQ(label(form_.Label1), c.hsl);
    EXPECT_EQ(label(form_.Label3), c.rgb);
  }
}

TEST_F(WindowTest, ReadoutThroughTheWindowSystemFollowsTheMouseWithNoButtonHeld) {
  open(fixture("red.bmp", 40, 40, std::vector<Rgb>(40 * 40, {255, 0, 0})));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  QTest::mouseMove(form_.Image1, QPoint(12, 34));
  QCoreApplication::processEvents();
  EXPECT_EQ(label(form_.Label3), "(12,34)=R:255G:0B:0");
}

TEST_F(WindowTest, ReadoutReadsTheRendering) {
  open(fixture("red.bmp", 2, 1, {{255, 0, 0}, {100, 150, 200}}));
  form_.ShowAll->trigger();
  send_mouse_move(form_.Image1, {0, 0});
  EXPECT_EQ(label(form_.Label1), "(0,0)=H:0L:60S:0");
  EXPECT_EQ(label(form_.Label3), "(0,0)=R:60G:60B:60");
}

TEST_F(WindowTest, ReadoutBeforeAnyCommandMakesAWhitePictureThatStays) {
  send_mouse_move(form_.Image1, {5, 7});
  EXPECT_EQ(label(form_.Label1), "(5,7)=H:0L:255S:0");
  EXPECT_EQ(label(form_.Label3), "(5,7)=R:255G:255B:255");
  ASSERT_EQ(working().size(), QSize(366, 326));
  EXPECT_EQ(pixel_of(working(), 365, 325), (Rgb{255, 255, 255}));
  // Cancelling "開く" now hands the white picture to the source view.
  open_cancelled();
  EXPECT_EQ(form_.Image2->size(), QSize(366, 326));
  EXPECT_EQ(pixel_of(source(), 0, 0), (Rgb{255, 255, 255}));
}

TEST_F(WindowTest, ReadoutAfterAViewOnNothingMakesNoWhitePicture) {
  form_.ShowLightness->trigger();
  send_mouse_move(form_.Image1, {5, 7});
  EXPECT_TRUE(working().isNull());
  EXPECT_EQ(label(form_.Label3), "(5,7)=R:255G:255B:255");
}

TEST_F(WindowTest, LabelsGrowToTheRightAndKeepTheirLastText) {
  open(fixture("in.bmp", 300, 300, varied_pixels(300, 300)));
  send_mouse_move(form_.Image1, {123, 245});
  for (const QLabel* l : {form_.Label1, form_.Label3}) {
    EXPECT_EQ(l->pos(), QPoint(448, l == form_.Label1 ? 16 : 32));
    EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
  }
  const std::string hsl = label(form_.Label1);
  form_.ShowRed->trigger();
  EXPECT_EQ(form_.Label4->pos(), QPoint(448, 48));
  EXPECT_GE(form_.Label4->width(),
            form_.Label4->fontMetrics().horizontalAdvance(form_.Label4->text()));
  // Neither a view nor the pointer leaving touches the readout.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(form_.Image1, &leave);
  EXPECT_EQ(label(form_.Label1), hsl);
}

TEST_F(WindowTest, ReadoutBeyondThePictureEdgeReadsWhite) {
  open(fixture("black.bmp", 4, 4, std::vector<Rgb>(16, {0, 0, 0})));
  send_mouse_move(form_.Image1, {-3, 2});
  EXPECT_EQ(label(form_.Label3), "(-3,2)=R:255G:255B:255");
  send_mouse_move(form_.Image1, {4, 4});
  EXPECT_EQ(label(form_.Label3), "(4,4)=R:255G:255B:255");
}

// ---- Pictures named on the command line or dropped on the window --------------------------

enum class Format { Bmp, Png, Tiff, Jpeg };

chromvale::Image24 image_of(int width, int height, const std::vector<Rgb>& pixels) {
  chromvale::Image24 image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb& c = pixels[static_cast<std::size_t>(y * width + x)];
      std::uint8_t* const p = image.rows().row(y) + static_cast<std::ptrdiff_t>(x) * 3;
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
    }
  }
  return image;
}

std::vector<Rgb> pixels_of(const chromvale::Image24& image) {
  std::vector<Rgb> out;
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.rows().row(y);
    for (int x = 0; x < image.width(); ++x, p += 3) out.push_back({p[2], p[1], p[0]});
  }
  return out;
}

// PNG and TIFF through our own lossless writer, JPEG through Qt's, whose decoded pixels
// differ from the ones it was given.
fs::path write_picture(const fs::path& file, Format format, int width, int height,
                       const std::vector<Rgb>& pixels) {
  if (format == Format::Bmp) {
    write_file(file, bmp24(width, height, pixels));
  } else if (format == Format::Jpeg) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb& c = pixels[static_cast<std::size_t>(y * width + x)];
        image.setPixel(x, y, qRgb(c.r, c.g, c.b));
      }
    }
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG", 80));
  } else {
    const chromvale::Image24 image = image_of(width, height, pixels);
    chromvale::pictures::write(file, image.rows());
  }
  return file;
}

// The picture as the picture reader decodes it, which is what chromvale-cli measures.
std::vector<Rgb> as_read(const fs::path& file) {
  chromvale::Image24 image;
  chromvale::pictures::read(file, image);
  return pixels_of(image);
}

// The picture reader's own message for a file it refuses.
std::string reader_message(const fs::path& file) {
  try {
    chromvale::Image24 image;
    chromvale::pictures::read(file, image);
  } catch (const chromvale::Error& error) {
    return error.what();
  }
  ADD_FAILURE() << file << " was read";
  return {};
}

std::uint32_t crc32_of(const chromvale::testing::Bytes& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG that claims width x height 8-bit RGB pixels, whose image data is a few bytes that
// decode to nothing: a reader that decoded before it looked at the size would fail on the
// data rather than refuse the size.
chromvale::testing::Bytes png_claiming(int width, int height) {
  chromvale::testing::Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto u32 = [](chromvale::testing::Bytes& to, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      to.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const auto chunk = [&](const char* type, const chromvale::testing::Bytes& data) {
    u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    u32(out, crc32_of(out, start));
  };
  chromvale::testing::Bytes header;
  u32(header, static_cast<std::uint32_t>(width));
  u32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
  chunk("IEND", {});
  return out;
}

// The headers of a 24-bit BMP that claims width x height, without its pixels.
chromvale::testing::Bytes bmp_claiming(int width, int height) {
  chromvale::testing::Bytes out = bmp24(1, 1, {{0, 0, 0}});
  out.resize(54);
  for (int i = 0; i < 4; ++i) {
    out[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
    out[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
  }
  return out;
}

// Runs what the window queued for the event loop's next turn, where a named or dropped
// picture opens.
void next_turn() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Answers the error box, if one opens while it lives, and keeps its text.
class ErrorBoxText {
 public:
  ErrorBoxText()
      : answer_([this](QMessageBox* box) {
          text_ = box->text().toStdString();
          title_ = box->windowTitle().toStdString();
          box->button(QMessageBox::Ok)->click();
        }) {}
  [[nodiscard]] std::string text() const {
    if (answer_.answered()) {
      EXPECT_EQ(title_, "Chromvale");
    }
    return text_;
  }

 private:
  std::string text_;
  std::string title_;
  ModalAnswer<QMessageBox> answer_;
};

// Opens files as main does with the command line's names; returns the error box's text
// (empty when none opened).
std::string open_named(TForm1& form, std::vector<fs::path> files) {
  const ErrorBoxText error;
  form.open_later(std::move(files));
  next_turn();
  return error.text();
}

QMimeData* file_drag(const std::vector<fs::path>& files) {
  auto* const data = new QMimeData;
  QList<QUrl> urls;
  for (const fs::path& file : files) urls.append(QUrl::fromLocalFile(QString::fromStdString(file)));
  data->setUrls(urls);
  return data;
}

struct Dropped {
  bool entered = false;  // the window took the drag as it came in
  bool dropped = false;  // and then the drop
  std::string message;   // the error box's text, if one opened
};

// Drags data onto the window and drops it there, as a file manager does.
Dropped drop_on(TForm1& form, const QMimeData& data) {
  const QPoint at(100, 100);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  Dropped result;
  result.entered = enter.isAccepted();
  if (!result.entered) return result;
  const ErrorBoxText error;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  result.dropped = drop.isAccepted();
  next_turn();
  result.message = error.text();
  return result;
}

TEST_F(WindowTest, NamedPicturesOfEveryFormatOpenIntoBothViewsAsTheReaderDecodesThem) {
  const int width = 40;
  const int height = 30;
  const auto pixels = varied_pixels(width, height);
  struct Case {
    const char* name;
    Format format;
  };
  const Case cases[] = {{"picture.bmp", Format::Bmp},
                        {"picture.png", Format::Png},
                        {"picture.tif", Format::Tiff},
                        {"photo.jpg", Format::Jpeg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write_picture(path(c.name), c.format, width, height, pixels);
    const std::vector<Rgb> decoded = as_read(file);
    if (c.format == Format::Jpeg) {
      EXPECT_NE(decoded, pixels);  // so the JPEG case shows whose decoding the window shows
    } else {
      EXPECT_EQ(decoded, pixels);
    }
    TForm1 window;
    window.show();
    EXPECT_EQ(open_named(window, {file}), "");
    for (const chromvale::PictureView* view : {window.Image1, window.Image2}) {
      EXPECT_EQ(view->size(), QSize(width, height));
      EXPECT_EQ(pixels_of(view->picture()), decoded);
    }
    // The working picture is a copy: a view rewrites it and leaves the source alone.
    EXPECT_NE(window.Image1->picture().constBits(), window.Image2->picture().constBits());
    window.ShowLightness->trigger();
    EXPECT_EQ(pixels_of(window.Image2->picture()), decoded);
    EXPECT_EQ(window.Label1->text().toStdString(), "HSL表示");
    EXPECT_EQ(window.Label4->text().toStdString(), "色占有率表示");
  }
}

TEST_F(WindowTest, OfSeveralNamesOnlyTheFirstOpens) {
  const auto first = varied_pixels(6, 4);
  const std::vector<Rgb> second(6 * 4, {10, 200, 30});
  const fs::path a = write_picture(path("a.png"), Format::Png, 6, 4, first);
  const fs::path b = write_picture(path("b.png"), Format::Png, 6, 4, second);
  EXPECT_EQ(open_named(form_, {a, b}), "");
  EXPECT_EQ(pixels_of(source()), first);

  // A first name that cannot be read is reported; the names after it are not tried.
  TForm1 window;
  window.show();
  EXPECT_EQ(open_named(window, {path("missing.png"), b}), reader_message(path("missing.png")));
  EXPECT_FALSE(window.Image2->has_picture());
}

TEST_F(WindowTest, NoNamesOpenNothing) {
  EXPECT_EQ(open_named(form_, {}), "");
  EXPECT_FALSE(form_.Image1->has_picture());
  EXPECT_FALSE(form_.Image2->has_picture());
}

TEST_F(WindowTest, ANamedFileTheReaderRefusesShowsItsMessageAndLeavesTheWindowEmptyAndUsable) {
  const fs::path whole =
      write_picture(path("whole.png"), Format::Png, 64, 64, varied_pixels(64, 64));
  const chromvale::testing::Bytes png = chromvale::testing::read_file(whole);
  chromvale::testing::Bytes damaged = png;
  for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
  struct Case {
    const char* name;
    chromvale::testing::Bytes bytes;  // none: the file is not there
  };
  const Case cases[] = {
      {"cut.png", chromvale::testing::Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"damaged.png", damaged},
      {"notes.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'}},
      {"missing.png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) write_file(path(c.name), c.bytes);
    const std::string message = open_named(form_, {path(c.name)});
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message, reader_message(path(c.name)));
    EXPECT_FALSE(form_.Image1->has_picture());
    EXPECT_FALSE(form_.Image2->has_picture());
    EXPECT_EQ(form_.Image1->size(), QSize(366, 326));
    EXPECT_EQ(form_.Image2->size(), QSize(225, 225));
  }
  // The window goes on as it started: a readout, a view, 開く.
  send_mouse_move(form_.Image1, {5, 7});
  EXPECT_EQ(label(form_.Label3), "(5,7)=R:255G:255B:255");
  const auto pixels = varied_pixels(3, 2);
  open(fixture("after.bmp", 3, 2, pixels));
  EXPECT_EQ(pixels_of(source()), pixels);
  // Once a picture is open, a refused one leaves both pictures as they were.
  form_.ShowSaturation->trigger();
  const auto rendered = pixels_of(working());
  EXPECT_EQ(open_named(form_, {path("cut.png")}), reader_message(path("cut.png")));
  EXPECT_EQ(pixels_of(working()), rendered);
  EXPECT_EQ(pixels_of(source()), pixels);
}

// A five-band TIFF of 16-bit samples, as multispectral cameras write them (grey with four
// unmarked extra samples, uncompressed, one strip), band b of pixel i being sample(b, i);
// with descriptions, GDAL's metadata names the bands Blue, Green, Red, NIR and Red edge.
chromvale::testing::Bytes five_band_tiff(int width, int height, bool described,
                                         const std::function<std::uint16_t(int, int)>& sample) {
  chromvale::testing::Bytes out = {'I', 'I', 42, 0};
  const auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  std::string metadata;
  if (described) {
    metadata = "<GDALMetadata>";
    const char* names[] = {"Blue", "Green", "Red", "NIR", "Red edge"};
    for (int b = 0; b < 5; ++b) {
      metadata += "<Item name=\"DESCRIPTION\" sample=\"" + std::to_string(b) +
                  "\" role=\"description\">" + names[b] + "</Item>";
    }
    metadata += "</GDALMetadata>";
    metadata.push_back('\0');
  }
  const std::uint32_t pixels = static_cast<std::uint32_t>(width * height);
  const std::uint32_t data_bytes = pixels * 10;
  // Header, the samples, then the values that do not fit in their entries, then the IFD.
  u32(8);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    for (int b = 0; b < 5; ++b) u16(sample(b, static_cast<int>(i)));
  }
  const std::uint32_t bits_at = static_cast<std::uint32_t>(out.size());
  for (int b = 0; b < 5; ++b) u16(16);
  const std::uint32_t extra_at = static_cast<std::uint32_t>(out.size());
  for (int b = 0; b < 4; ++b) u16(0);
  const std::uint32_t metadata_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), metadata.begin(), metadata.end());
  if (out.size() % 2 != 0) out.push_back(0);
  const std::uint32_t ifd_at = static_cast<std::uint32_t>(out.size());
  out[4] = static_cast<std::uint8_t>(ifd_at);
  out[5] = static_cast<std::uint8_t>(ifd_at >> 8);
  out[6] = static_cast<std::uint8_t>(ifd_at >> 16);
  out[7] = static_cast<std::uint8_t>(ifd_at >> 24);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> entries = {{256, 4, 1, static_cast<std::uint32_t>(width)},
                                {257, 4, 1, static_cast<std::uint32_t>(height)},
                                {258, 3, 5, bits_at},
                                {259, 3, 1, 1},
                                {262, 3, 1, 1},
                                {273, 4, 1, 8},
                                {277, 3, 1, 5},
                                {278, 4, 1, static_cast<std::uint32_t>(height)},
                                {279, 4, 1, data_bytes},
                                {284, 3, 1, 1},
                                {338, 3, 4, extra_at}};
  if (described) {
    entries.push_back({42112, 2, static_cast<std::uint32_t>(metadata.size()), metadata_at});
  }
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    if (e.type == 3 && e.count == 1) {
      u16(e.value);
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);
  return out;
}

// A five-band 16-bit TIFF named on the command line shows its R, G and B bands as the reader
// scales them; one whose bands the file does not name says that it has no R, G and B, and
// the window stays as it was.
TEST_F(WindowTest, AFiveBandTiffShowsItsRgbBandsOrSaysItHasNone) {
  const int width = 9;
  const int height = 7;
  const auto sample = [](int b, int i) {
    return static_cast<std::uint16_t>((i * 7919 + b * 12345) % 65536);
  };
  write_file(path("five.tif"), five_band_tiff(width, height, true, sample));
  std::vector<Rgb> expected;
  for (int i = 0; i < width * height; ++i) {
    expected.push_back({chromvale::scale16(sample(2, i)), chromvale::scale16(sample(1, i)),
                        chromvale::scale16(sample(0, i))});
  }
  EXPECT_EQ(as_read(path("five.tif")), expected);
  EXPECT_EQ(open_named(form_, {path("five.tif")}), "");
  EXPECT_EQ(pixels_of(source()), expected);
  EXPECT_EQ(pixels_of(working()), expected);

  write_file(path("unnamed.tif"), five_band_tiff(width, height, false, sample));
  EXPECT_EQ(open_named(form_, {path("unnamed.tif")}),
            "この画像には表示できる R・G・B の帯がありません（帯: band1, band2, band3, band4, "
            "band5）。各帯は chromvale-cli で測れます");
  EXPECT_EQ(pixels_of(source()), expected);
}

TEST_F(WindowTest, APictureTooLargeForTheWindowIsRefusedWithItsSizeAndPointsToTheCli) {
  const auto pixels = varied_pixels(4, 4);
  open(fixture("small.bmp", 4, 4, pixels));
  struct Case {
    const char* name;
    chromvale::testing::Bytes bytes;
    const char* size;
  };
  const Case cases[] = {
      {"gigapixel.png", png_claiming(40000, 25000), "40000 × 25000"},
      {"gigapixel.bmp", bmp_claiming(40000, 25000), "40000 × 25000"},
      {"one-row-over.png", png_claiming(16384, 16385), "16384 × 16385"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.name), c.bytes);
    EXPECT_EQ(open_named(form_, {path(c.name)}),
              std::string("画像が大きすぎます（") + c.size +
                  " 画素、上限は 268435456 画素）\n"
                  "この大きさの画像は chromvale-cli で測れます（stats、render、readout）。");
    EXPECT_EQ(pixels_of(source()), pixels);
    EXPECT_EQ(pixels_of(working()), pixels);
  }
  form_.ShowLightness->trigger();
  EXPECT_NE(pixels_of(working()), pixels);
  // At the limit the size passes, and it is the data that fails: the check is not one
  // pixel too strict.
  write_file(path("at-limit.png"), png_claiming(16384, 16384));
  const std::string message = open_named(form_, {path("at-limit.png")});
  EXPECT_EQ(message, reader_message(path("at-limit.png")));
  EXPECT_EQ(message.find("chromvale-cli"), std::string::npos) << message;
  EXPECT_EQ(chromvale::kMaxWindowPixels, std::int64_t{16384} * 16384);
}

// As for 開く's BMP above: under a lowered limit on the address space, a named picture
// within the window's size limit but past the memory there is gets the window's own
// message, and the window goes on with the pictures it had.
TEST_F(WindowTest, ANamedPictureTooLargeForTheMemoryIsRefusedAndTheWindowGoesOn) {
  if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under ASan";
  const auto pixels = varied_pixels(4, 4);
  open(fixture("small.bmp", 4, 4, pixels));
  write_file(path("at-limit.png"), png_claiming(16384, 16384));

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit lowered{};
        if (::getrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(2);
        lowered.rlim_cur = address_space_in_use() + (rlim_t{256} << 20);
        if (::setrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(2);
        const std::string message = open_named(form_, {path("at-limit.png")});
        const bool refused = message == "画像のメモリーを確保できませんでした";
        const bool kept = pixels_of(source()) == pixels && pixels_of(working()) == pixels;
        form_.ShowLightness->trigger();
        const bool usable = pixels_of(working()) != pixels;
        std::fprintf(stderr, "refused %d kept %d usable %d: %s\n", refused, kept, usable,
                     message.c_str());
        std::_Exit(refused && kept && usable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "refused 1 kept 1 usable 1");
}

TEST_F(WindowTest, ADragOfLocalFilesIsTakenAndOthersAreNot) {
  const fs::path file = write_picture(path("p.png"), Format::Png, 2, 2, varied_pixels(2, 2));
  struct Case {
    const char* name;
    std::function<QMimeData*()> data;
    bool taken;
  };
  const Case cases[] = {
      {"one file", [&] { return file_drag({file}); }, true},
      {"two files",
       [&] {
         return file_drag({file, path("other.bmp")});
       },
       true},
      {"a web address",
       [] {
         auto* const data = new QMimeData;
         data->setUrls({QUrl(QStringLiteral("https://example.invalid/p.png"))});
         return data;
       },
       false},
      {"text",
       [] {
         auto* const data = new QMimeData;
         data->setText(QStringLiteral("p.png"));
         return data;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<QMimeData> data(c.data());
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&form_, &enter);
    EXPECT_EQ(enter.isAccepted(), c.taken);
  }
  EXPECT_TRUE(form_.acceptDrops());
}

TEST_F(WindowTest, ADroppedFileOpensAsANamedOneDoes) {
  const auto pixels = varied_pixels(12, 9);
  const fs::path picture = write_picture(path("dropped.tif"), Format::Tiff, 12, 9, pixels);
  const fs::path other = write_picture(path("other.png"), Format::Png, 2, 2, varied_pixels(2, 2));
  open(fixture("before.bmp", 3, 3, varied_pixels(3, 3)));

  const std::unique_ptr<QMimeData> two(file_drag({picture, other}));
  const Dropped opened = drop_on(form_, *two);
  EXPECT_TRUE(opened.entered);
  EXPECT_TRUE(opened.dropped);
  EXPECT_EQ(opened.message, "");
  EXPECT_EQ(pixels_of(source()), pixels);
  EXPECT_EQ(pixels_of(working()), pixels);
  EXPECT_EQ(form_.Image1->size(), QSize(12, 9));

  // A dropped file that cannot be read shows the reader's message; the pictures stay.
  write_file(path("cut.tif"), chromvale::testing::Bytes(200, 'I'));
  const std::unique_ptr<QMimeData> cut(file_drag({path("cut.tif")}));
  const Dropped refused = drop_on(form_, *cut);
  EXPECT_TRUE(refused.dropped);
  EXPECT_EQ(refused.message, reader_message(path("cut.tif")));
  EXPECT_EQ(pixels_of(source()), pixels);
}

// Every entry of the Edit menu, in menu order.
constexpr QAction* TForm1::*kEditEntries[] = {
    &TForm1::ShowAll,        &TForm1::ShowRed,      &TForm1::ShowOrange,     &TForm1::ShowYellow,
    &TForm1::ShowOlive,      &TForm1::ShowGreen,    &TForm1::ShowTurquioise, &TForm1::ShowBlue,
    &TForm1::ShowBluepurple, &TForm1::ShowPurple,   &TForm1::ShowRedpurple,  &TForm1::ShowWhite,
    &TForm1::ShowSaturation, &TForm1::ShowLightness};

// The readout texts at a few points of a width x height picture, one beyond its edge.
std::vector<std::string> readouts(TForm1& form, int width, int height) {
  std::vector<std::string> texts;
  for (const QPoint at : {QPoint(0, 0), QPoint(width - 1, height - 1),
                          QPoint(width / 2, height / 3), QPoint(width + 2, 1)}) {
    send_mouse_move(form.Image1, at);
    texts.push_back(form.Label1->text().toStdString());
    texts.push_back(form.Label3->text().toStdString());
  }
  return texts;
}

TEST_F(WindowTest, ANamedPictureSavedAsBmpAndOpenedAgainGivesTheSameViewsAndReadouts) {
  const int width = 48;
  const int height = 32;
  const auto pixels = varied_pixels(width, height);
  struct Case {
    const char* name;
    Format format;
  };
  for (const Case& c : {Case{"picture.png", Format::Png}, Case{"photo.jpg", Format::Jpeg}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = write_picture(path(c.name), c.format, width, height, pixels);
    TForm1 named;
    named.show();
    ASSERT_EQ(open_named(named, {file}), "");

    // 保存 writes the named picture as a BMP, holding the pixels the window shows.
    const fs::path saved = path(std::string(c.name) + ".bmp");
    through_dialog(named, &TForm1::N5Click, saved);
    EXPECT_EQ(pixels_of(chromvale::bmp::read(saved)), as_read(file));
    open(saved);

    EXPECT_EQ(readouts(named, width, height), readouts(form_, width, height));
    for (QAction* TForm1::*entry : kEditEntries) {
      SCOPED_TRACE((form_.*entry)->text().toStdString());
      (named.*entry)->trigger();
      (form_.*entry)->trigger();
      EXPECT_EQ(pixels_of(named.Image1->picture()), pixels_of(working()));
      EXPECT_EQ(named.Label4->text(), form_.Label4->text());
      EXPECT_EQ(readouts(named, width, height), readouts(form_, width, height));
    }
    EXPECT_EQ(pixels_of(named.Image2->picture()), pixels_of(source()));
  }
}

// ---- The application object ---------------------------------------------------------------

class Throwing : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("壊れたイベント");
    return QObject::event(e);
  }
};

TEST(ApplicationTest, AnExceptionEscapingAnEventIsShownAndTheProgramGoesOn) {
  std::string message;
  ModalAnswer<QMessageBox> error([&message](QMessageBox* box) {
    message = box->text().toStdString();
    EXPECT_EQ(box->windowTitle().toStdString(), "Chromvale");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    box->accept();
  });
  Throwing target;
  QEvent event(QEvent::User);
  QApplication::sendEvent(&target, &event);
  EXPECT_EQ(message, "壊れたイベント");
}

}  // namespace
