// SPDX-License-Identifier: MIT
// The real window on the offscreen platform: its form, every menu entry, the file
// dialogs and error box driven as a user would, and the pixel readout.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Application.h"
#include "Unit1.h"
#include "chromvale/bmp.h"
#include "chromvale/colour.h"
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

  // Runs a handler that opens a modal file dialog, and answers the dialog with file, or
  // cancels it when file is empty.
  void through_dialog(void (TForm1::*handler)(), const fs::path& file) {
    ModalAnswer<QFileDialog> answer([&file](QFileDialog* dialog) {
      if (file.empty()) {
        static_cast<QDialog*>(dialog)->reject();
        return;
      }
      choose(dialog, file);
      static_cast<QDialog*>(dialog)->accept();
    });
    (form_.*handler)();
    EXPECT_TRUE(answer.answered());
  }
  void open(const fs::path& file) { through_dialog(&TForm1::N2Click, file); }
  void open_cancelled() { through_dialog(&TForm1::N2Click, {}); }
  void save(const fs::path& file) { through_dialog(&TForm1::N5Click, file); }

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
