// Responsiveness of the real window on a 6000 x 4000 picture, on the offscreen platform:
// opening a file until the view has painted, a view command until the view has painted,
// and scroll steps. The pass alone and a plain copy of the picture run alongside, so the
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
#include "Unit1.h"
#include "chromvale/bmp.h"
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

// The window, shown, with the picture open and its first view done, so the working
// picture already owns its buffer.
TForm1& window() {
  static TForm1* const form = [] {
    auto* f = new TForm1;
    f->show();
    f->open_picture(file_name());
    f->ShowAll->trigger();
    f->Image1->repaint();
    return f;
  }();
  return *form;
}

void BM_OpenUntilShown(benchmark::State& state) {
  TForm1& form = window();
  for (auto _ : state) {
    form.open_picture(file_name());
    form.Image1->repaint();
    form.Image2->repaint();
  }
}

void BM_ReadFileAlone(benchmark::State& state) {
  picture_file();
  for (auto _ : state) {
    QImage picture;
    chromvale::bmp::read(picture_file(), [&picture](int w, int h) {
      picture = QImage(w, h, QImage::Format_BGR888);
      return chromvale::PixelRows{picture.bits(), picture.bytesPerLine(), w, h};
    });
    benchmark::DoNotOptimize(picture.constBits());
  }
}

// A view command as the menu runs it, then the synchronous repaint of the visible view.
// Argument: 0 全て表示, 1 赤, 2 彩度表示.
void BM_ViewUntilRepainted(benchmark::State& state) {
  TForm1& form = window();
  QAction* const actions[] = {form.ShowAll, form.ShowRed, form.ShowSaturation};
  QAction* const action = actions[state.range(0)];
  for (auto _ : state) {
    action->trigger();
    form.Image1->repaint();
  }
}

// The first view after opening a picture of a new size, which must get fresh memory for
// the working picture once.
void BM_FirstViewAfterOpen(benchmark::State& state) {
  TForm1& form = window();
  for (auto _ : state) {
    state.PauseTiming();
    form.open_picture(file_name());
    state.ResumeTiming();
    form.ShowAll->trigger();
    form.Image1->repaint();
  }
}

void BM_HuePassAlone(benchmark::State& state) {
  const chromvale::Image24 source = photo_like();
  chromvale::Image24 working(kWidth, kHeight);
  for (auto _ : state) {
    std::memcpy(working.data(), source.data(), static_cast<std::size_t>(source.stride()) * kHeight);
    benchmark::DoNotOptimize(chromvale::views::hue_pass(working.rows(), 0));
  }
}

void BM_CopyPictureAlone(benchmark::State& state) {
  const chromvale::Image24 source = photo_like();
  chromvale::Image24 working(kWidth, kHeight);
  for (auto _ : state) {
    std::memcpy(working.data(), source.data(), static_cast<std::size_t>(source.stride()) * kHeight);
    benchmark::ClobberMemory();
  }
}

// One scroll step of 40 pixels, alternating direction, until the event loop has painted
// the newly exposed strip.
void BM_ScrollStep(benchmark::State& state) {
  TForm1& form = window();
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
  for (auto _ : state) form.ScrollBox1->viewport()->repaint();
}

BENCHMARK(BM_ReadFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenUntilShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CopyPictureAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HuePassAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewUntilRepainted)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FirstViewAfterOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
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
  return 0;
}
