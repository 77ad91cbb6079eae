// SPDX-License-Identifier: MIT
// The built program in a real X server: Xvfb, started on a free display. The test waits
// for the window, checks from Xvfb's own framebuffer file that the window's pixels are
// drawn, then ends the program through ファイル > 終了 and checks that it returns 0.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <set>

namespace {

constexpr QRect kWindow{249, 218, 837, 458};

// The screen as Xvfb keeps it in its -fbdir file, an X window dump of 32-bit pixels.
QImage read_screen(const QString& file) {
  QFile dump(file);
  if (!dump.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = dump.readAll();
  if (bytes.size() < 100) return {};
  const auto field = [&bytes](int index) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + index * 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  const std::uint32_t header_size = field(0);
  const int width = static_cast<int>(field(4));
  const int height = static_cast<int>(field(5));
  const std::uint32_t bits_per_pixel = field(11);
  const std::uint32_t bytes_per_line = field(12);
  const std::uint32_t colours = field(19);
  const qsizetype offset = header_size + colours * 12;
  if (field(1) != 7 || bits_per_pixel != 32 ||
      offset + qsizetype{bytes_per_line} * height > bytes.size()) {
    return {};
  }
  QImage screen(reinterpret_cast<const uchar*>(bytes.constData()) + offset, width, height,
                static_cast<qsizetype>(bytes_per_line), QImage::Format_RGB32);
  return screen.copy();
}

int distinct_colours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y) & 0xFFFFFFu);
  return static_cast<int>(colours.size());
}

// Runs a helper program to its end and returns its standard output.
QString run(const QString& program, const QStringList& arguments, const QString& display,
            int timeout_ms = 20000) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  process.waitForFinished(timeout_ms);
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

class Xvfb {
 public:
  explicit Xvfb(const QString& framebuffer_dir) {
    // -displayfd: Xvfb picks a free display itself and writes its number once it is ready.
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-br"),
                   QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-fbdir"),
                   framebuffer_dir});
    if (!server_.waitForStarted(10000)) return;
    QElapsedTimer waited;
    waited.start();
    while (!server_.canReadLine() && waited.elapsed() < 20000) server_.waitForReadyRead(500);
    const QString number = QString::fromLocal8Bit(server_.readLine()).trimmed();
    if (!number.isEmpty()) display_ = QStringLiteral(":") + number;
  }
  ~Xvfb() {
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
  }
  [[nodiscard]] const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

TEST(EndToEnd, WindowIsDrawnUnderXAndExitReturnsZero) {
  QTemporaryDir framebuffer;
  ASSERT_TRUE(framebuffer.isValid());
  const Xvfb server(framebuffer.path());
  ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start (scripts/setup.sh installs it)";

  // Started and closed at once, the program touches no file: its working folder stays empty.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess program;
  program.setWorkingDirectory(folder.path());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), server.display());
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the real X server, not offscreen
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(CHROMVALE_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted(10000));

  const QString window =
      run(QStringLiteral("xdotool"),
          {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
           QStringLiteral("--name"), QStringLiteral("^Chromvale$")},
          server.display(), 30000)
          .trimmed();
  ASSERT_FALSE(window.isEmpty()) << "the window did not appear";

  // The window's area must show the drawn controls: background, frames, menu and label
  // text, hence many colours, where an undrawn window would be one flat colour.
  const QString screen_file = framebuffer.path() + QStringLiteral("/Xvfb_screen0");
  QImage screen;
  int colours = 0;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 15000) {
    screen = read_screen(screen_file);
    if (!screen.isNull()) colours = distinct_colours(screen.copy(kWindow));
    if (colours >= 8) break;
    QThread::msleep(200);
  }
  ASSERT_FALSE(screen.isNull()) << "no framebuffer dump to read";
  EXPECT_GE(colours, 8) << "the window looks blank";
  if (const QByteArray shot = qgetenv("CHROMVALE_SCREENSHOT"); !shot.isEmpty()) {
    screen.copy(kWindow).save(QString::fromLocal8Bit(shot));
  }

  // ファイル is the menu bar's first entry; 終了 is its third item.
  const QPoint file_menu = kWindow.topLeft() + QPoint(20, 10);
  run(QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(file_menu.x()), QString::number(file_menu.y()),
       QStringLiteral("click"), QStringLiteral("1")},
      server.display());
  QThread::msleep(500);
  run(QStringLiteral("xdotool"),
      {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
       QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
       QStringLiteral("Return")},
      server.display());

  const bool finished = program.waitForFinished(20000);
  if (!finished) program.kill();
  ASSERT_TRUE(finished) << "終了 did not end the program";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
