// SPDX-License-Identifier: MIT
// Responsiveness of the real window on a 6000 x 4000 picture, on the offscreen platform:
// opening a file until the view has painted (through 開く's BMP reader, and as a named or
// dropped BMP, PNG or TIFF through the picture reader), a view command until the view has
// painted, and scroll steps. The pass alone and a plain copy of the picture run alongside, so the
// window's own overhead shows as the difference.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Application.h"
#include "PictureMemory.h"
#include "Unit1.h"
#include "chromvale/bmp.h"
#include "chromvale/pictures.h"
#include "chromvale/views.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth shading with fine texture, so every hue class and grey level occurs.
chromvale::Image24 photo_like() {
  chromvale::Image24 picture(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = picture.rows().row(y);
    for (int x = 0; x < kWidth; ++x, p += 3) {
      const double u = x / double(kWidth);
      const double v = y / double(kHeight);
      const int texture = (x * 7 + y * 13) % 23;
      p[0] = static_cast<std::uint8_t>(127 + 120 * std::sin(9 * u + 4 * v) + texture / 2);
      p[1] = static_cast<std::uint8_t>(127 + 120 * std::sin(5 * v - 3 * u + 1) - texture / 2);
      p[2] = static_cast<std::uint8_t>(127 + 120 * std::cos(7 * u * v + 2 * u));
    }
  }
  return picture;
}

const std::filesystem::path& picture_file() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() / "chromvale-bench-6000x4000.bmp";
    chromvale::bmp::write(path, photo_like().rows());
    return path;
  }();
  return file;
}

QString file_name() {
  return QString::fromStdString(picture_file().string());
}

// The same picture one column narrower, so opening it changes the working picture's size.
QString narrower_file_name() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() / "chromvale-bench-5999x4000.bmp";
    const chromvale::Image24 picture = photo_like();
    chromvale::ConstPixelRows rows = picture.rows();
    rows.width -= 1;
    chromvale::bmp::write(path, rows);
    return path;
  }();
  return QString::fromStdString(file.string());
}

// The same picture as a PNG (0) or a TIFF (1), written once by the picture writer.
const std::filesystem::path& other_format_file(int format) {
  static const std::filesystem::path files[] = {
      std::filesystem::temp_directory_path() / "chromvale-bench-6000x4000.png",
      std::filesystem::temp_directory_path() / "chromvale-bench-6000x4000.tif"};
  static bool written[2] = {false, false};
  if (!written[format]) {
    chromvale::pictures::write(files[format], photo_like().rows());
    written[format] = true;
  }
  return files[format];
}

// Counts the paint events a widget receives, to show that a timed repaint did paint.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
  std::int64_t paints = 0;
};

PaintCounter& image1_paints() {
  static PaintCounter counter;
  return counter;
}

// Reports the paints of Image1 per iteration.
class CountPaints {
 public:
  explicit CountPaints(benchmark::State& state) : state_(state), start_(image1_paints().paints) {}
  ~CountPaints() {
    state_.counters["paints"] = benchmark::Counter(
        static_cast<double>(image1_paints().paints - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::int64_t start_;
};

// The window, shown, with the picture open and its first view done, so the working
// picture already owns its buffer.
TForm1& window() {
  static TForm1* const form = [] {
    auto* f = new TForm1;
    f->show();
    f->Image1->installEventFilter(&image1_paints());
    f->open_picture(file_name());
    f->ShowAll->trigger();
    QCoreApplication::processEvents();
    return f;
  }();
  return *form;
}

void BM_OpenUntilShown(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  for (auto _ : state) {
    form.open_picture(file_name());
    QCoreApplication::processEvents();
  }
}

// A picture named on the command line or dropped, opened through the picture reader as
// the loop's next turn runs it, until shown. Argument: 0 the BMP, 1 PNG, 2 TIFF.
void BM_OpenNamedUntilShown(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  const std::filesystem::path file = state.range(0) == 0
                                         ? picture_file()
                                         : other_format_file(static_cast<int>(state.range(0)) - 1);
  for (auto _ : state) {
    form.open_later({file});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
}

void BM_ReadFileAlone(benchmark::State& state) {
  picture_file();
  for (auto _ : state) {
    QImage picture;
    chromvale::bmp::read(picture_file(), [&picture](int w, int h) {
      picture = chromvale::new_picture(w, h);
      return chromvale::rows_of(picture);
    });
    benchmark::DoNotOptimize(picture.constBits());
  }
}

// A view command as the menu runs it, then the event loop's repaint of the visible view.
// (The loop paints on its update request; repaint() does not paint on this platform.)
// Argument: 0 全て表示, 1 赤, 2 彩度表示.
void BM_ViewUntilRepainted(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  QAction* const actions[] = {form.ShowAll, form.ShowRed, form.ShowSaturation};
  QAction* const action = actions[state.range(0)];
  for (auto _ : state) {
    action->trigger();
    QCoreApplication::processEvents();
  }
}

// The first view after opening a picture of a new size, which must get fresh memory for
// the working picture once.
void BM_FirstViewAfterOpen(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  for (auto _ : state) {
    state.PauseTiming();
    form.open_picture(file_name());
    state.ResumeTiming();
    form.ShowAll->trigger();
    QCoreApplication::processEvents();
  }
}

// The first view after opening a picture of another size: the working picture cannot
// keep its buffer and gets fresh memory once.
void BM_FirstViewAfterOpenOfNewSize(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  bool narrower = false;
  for (auto _ : state) {
    state.PauseTiming();
    narrower = !narrower;
    form.open_picture(narrower ? narrower_file_name() : file_name());
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form.ShowAll->trigger();
    QCoreApplication::processEvents();
  }
}

// The pass and the copy on their own, over buffers like the window's.
QImage picture_copy(const chromvale::Image24& picture) {
  QImage copy = chromvale::new_picture(picture.width(), picture.height());
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(copy.scanLine(y), picture.rows().row(y), picture.rows().row_bytes());
  return copy;
}

void BM_HuePassAlone(benchmark::State& state) {
  const QImage source = picture_copy(photo_like());
  QImage working = picture_copy(photo_like());
  const chromvale::PixelRows rows{working.bits(), working.bytesPerLine(), kWidth, kHeight};
  for (auto _ : state) {
    std::memcpy(rows.base, source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
    benchmark::DoNotOptimize(chromvale::views::hue_pass(rows, 0));
  }
}

void BM_CopyPictureAlone(benchmark::State& state) {
  const QImage source = picture_copy(photo_like());
  QImage working = picture_copy(photo_like());
  for (auto _ : state) {
    std::memcpy(working.bits(), source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
    benchmark::ClobberMemory();
  }
}

// One scroll step of 40 pixels, alternating direction, until the event loop has painted
// the newly exposed strip.
void BM_ScrollStep(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  QScrollBar* const bar = state.range(0) == 0 ? form.ScrollBox1->verticalScrollBar()
                                              : form.ScrollBox1->horizontalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QCoreApplication::processEvents();
  int step = 40;
  for (auto _ : state) {
    bar->setValue(bar->value() + step);
    step = -step;
    QCoreApplication::processEvents();
  }
}

// The worst case of a repaint: the whole visible part of the view exposed at once.
void BM_FullVisibleRepaint(benchmark::State& state) {
  TForm1& form = window();
  const CountPaints count(state);
  for (auto _ : state) {
    form.Image1->update();
    QCoreApplication::processEvents();
  }
}

BENCHMARK(BM_ReadFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenUntilShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenNamedUntilShown)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CopyPictureAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HuePassAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewUntilRepainted)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FirstViewAfterOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstViewAfterOpenOfNewSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
BENCHMARK(BM_ScrollStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullVisibleRepaint)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  chromvale::Application application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(picture_file());
  for (const char* const name :
       {"chromvale-bench-6000x4000.png", "chromvale-bench-6000x4000.tif"}) {
    std::filesystem::remove(std::filesystem::temp_directory_path() / name);
  }
  std::filesystem::remove(narrower_file_name().toStdString());
  return 0;
}
