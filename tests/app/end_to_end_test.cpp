// SPDX-License-Identifier: MIT
// The built program in a real X server: Xvfb, started on a free display. The tests wait
// for the window, check from Xvfb's own framebuffer file that the window's pixels are
// drawn (and a picture named on the command line shown in both views), then end the
// program through ファイル > 終了 and check that it returns 0.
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
#include <functional>
#include <set>
#include <vector>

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

// The program under Xvfb, started in a folder of its own; ended through its menu.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(framebuffer_.isValid());
    ASSERT_TRUE(folder_.isValid());
    ASSERT_FALSE(server_.display().isEmpty())
        << "Xvfb did not start (scripts/setup.sh installs it)";
  }

  void start(const QStringList& arguments) {
    program_.setWorkingDirectory(folder_.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server_.display());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the real X server, not offscreen
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(QStringLiteral(CHROMVALE_PROGRAM), arguments);
    ASSERT_TRUE(program_.waitForStarted(10000));
    const QString window =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), QStringLiteral("^Chromvale$")},
            server_.display(), 30000)
            .trimmed();
    ASSERT_FALSE(window.isEmpty()) << "the window did not appear";
  }

  // The window's area of the screen once done holds of it, or as it last was.
  QImage window_once(const std::function<bool(const QImage&)>& done) const {
    const QString screen_file = framebuffer_.path() + QStringLiteral("/Xvfb_screen0");
    QImage window;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
      const QImage screen = read_screen(screen_file);
      if (!screen.isNull()) window = screen.copy(kWindow);
      if (!window.isNull() && done(window)) break;
      QThread::msleep(200);
    }
    return window;
  }

  // ファイル is the menu bar's first entry; 終了 is its third item.
  void quit_through_the_menu() {
    const QPoint file_menu = kWindow.topLeft() + QPoint(20, 10);
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(file_menu.x()),
         QString::number(file_menu.y()), QStringLiteral("click"), QStringLiteral("1")},
        server_.display());
    QThread::msleep(500);
    run(QStringLiteral("xdotool"),
        {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
         QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
         QStringLiteral("Return")},
        server_.display());
    const bool finished = program_.waitForFinished(20000);
    if (!finished) program_.kill();
    ASSERT_TRUE(finished) << "終了 did not end the program";
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
  }

  QTemporaryDir framebuffer_;
  Xvfb server_{framebuffer_.path()};
  QTemporaryDir folder_;
  QProcess program_;
};

TEST_F(EndToEnd, WindowIsDrawnUnderXAndExitReturnsZero) {
  start({});
  // The window's area must show the drawn controls: background, frames, menu and label
  // text, hence many colours, where an undrawn window would be one flat colour.
  const QImage window = window_once([](const QImage& w) { return distinct_colours(w) >= 8; });
  ASSERT_FALSE(window.isNull()) << "no framebuffer dump to read";
  EXPECT_GE(distinct_colours(window), 8) << "the window looks blank";
  if (const QByteArray shot = qgetenv("CHROMVALE_SCREENSHOT"); !shot.isEmpty()) {
    window.save(QString::fromLocal8Bit(shot));
  }
  quit_through_the_menu();
  // Started and closed at once, the program touches no file: its working folder stays empty.
  EXPECT_TRUE(QDir(folder_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Where picture appears, pixel for pixel, in image.
std::vector<QPoint> places_of(const QImage& picture, const QImage& image) {
  std::vector<QPoint> found;
  const QRgb first = picture.pixel(0, 0) & 0xFFFFFFu;
  for (int y = 0; y + picture.height() <= image.height(); ++y) {
    for (int x = 0; x + picture.width() <= image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFFu) != first) continue;
      bool same = true;
      for (int v = 0; same && v < picture.height(); ++v)
        for (int u = 0; same && u < picture.width(); ++u)
          same = (image.pixel(x + u, y + v) & 0xFFFFFFu) == (picture.pixel(u, v) & 0xFFFFFFu);
      if (same) found.emplace_back(x, y);
    }
  }
  return found;
}

TEST_F(EndToEnd, APictureNamedOnTheCommandLineIsShownInBothViews) {
  // A PNG of 64 x 48 colours that no control of the window draws.
  QImage picture(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      picture.setPixel(x, y, qRgb(40 + x * 3, 200 - y * 2, (x * 7 + y * 5) % 256));
  const QString file = folder_.filePath(QStringLiteral("named.png"));
  ASSERT_TRUE(picture.save(file));
  start({file, folder_.filePath(QStringLiteral("second.png"))});
  const QImage window =
      window_once([&picture](const QImage& w) { return places_of(picture, w).size() >= 2; });
  ASSERT_FALSE(window.isNull()) << "no framebuffer dump to read";
  // The working view at the top-left of the client area, the source view to its right.
  const std::vector<QPoint> places = places_of(picture, window);
  ASSERT_EQ(places.size(), 2u) << "the picture is not shown in both views";
  EXPECT_LT(places[0].y(), places[1].y());
  EXPECT_LT(places[0].x(), places[1].x());
  quit_through_the_menu();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
