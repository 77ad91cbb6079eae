// SPDX-License-Identifier: MIT
// Reading from and writing to disk: files that cannot be opened, devices and endless pipes,
// a file cut short while it is read, the round trip of odd widths through rows wider than
// the picture, and the crash-safe save, whose failures must leave an existing file as it
// was and no temporary file behind, and which never replaces a device or a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bmp_builder.h"
#include "chromvale/bmp.h"
#include "temp_folder.h"

namespace chromvale::bmp {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  static void put(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<std::uint8_t> contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      out.push_back(entry.path().filename().string());
    return out;
  }

  TempFolder folder_{"chromvale-bmp"};
  const fs::path dir_ = folder_.path();
};

// Rows with 7 spare bytes each, filled with a guard value the writer must never copy.
struct WideRows {
  WideRows(int width, int height)
      : stride(width * 3 + 7), bytes(static_cast<std::size_t>(stride * height), 0xEE) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * 3; ++x) {
        bytes[static_cast<std::size_t>(y * stride + x)] =
            static_cast<std::uint8_t>(y * 31 + x * 7 + 1);
      }
    }
    rows = {bytes.data(), stride, width, height};
  }
  std::ptrdiff_t stride;
  std::vector<std::uint8_t> bytes;
  PixelRows rows;
};

std::string message_of(const std::function<void()>& action, Fault* fault = nullptr) {
  try {
    action();
  } catch (const Error& e) {
    if (fault) *fault = e.fault();
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Folder, OpenFailuresNameTheFileAndTheReason) {
  const fs::path missing = dir_ / "写真.bmp";
  Fault fault = Fault::Other;
  std::string text = message_of([&] { (void)read(missing); }, &fault);
  EXPECT_EQ(fault, Fault::Open);
  EXPECT_TRUE(contains(text, missing.string())) << text;
  EXPECT_TRUE(contains(text, "見つかりません")) << text;

  text = message_of([&] { (void)read(dir_); }, &fault);
  EXPECT_EQ(fault, Fault::Open);
  EXPECT_TRUE(contains(text, dir_.string())) << text;
  EXPECT_TRUE(contains(text, "フォルダー")) << text;

  const fs::path locked = dir_ / "locked.bmp";
  put(locked, fixtures::build({}));
  fs::permissions(locked, fs::perms::none);
  if (::geteuid() != 0) {  // root reads it anyway
    text = message_of([&] { (void)read(locked); }, &fault);
    EXPECT_EQ(fault, Fault::Open);
    EXPECT_TRUE(contains(text, "アクセス権")) << text;
  }
}

TEST_F(Folder, EnglishTextNamesTheFileToo) {
  try {
    (void)read(dir_ / "absent.bmp");
    ADD_FAILURE();
  } catch (const ReadError& e) {
    EXPECT_NE(e.english().find("absent.bmp"), std::string_view::npos) << e.english();
  }
}

TEST_F(Folder, ZeroByteFileIsEmptyAndShortFileFailsAsTheStreamDoes) {
  const fs::path empty = dir_ / "empty.bmp";
  put(empty, {});
  bool called = false;
  const Size size = read(empty, [&](int, int) {
    called = true;
    return PixelRows{};
  });
  EXPECT_EQ(size.width, 0);
  EXPECT_FALSE(called);
  EXPECT_TRUE(read(empty).empty());

  const fs::path short_file = dir_ / "short.bmp";
  put(short_file, {'B', 'M', 1, 2, 3});
  EXPECT_EQ(message_of([&] { (void)read(short_file); }), "ストリームからの読み込みエラー");
}

TEST_F(Folder, RoundTripKeepsEveryPixelAtOddWidths) {
  for (const int width : {1, 2, 3, 5}) {
    for (const int height : {1, 2, 3}) {
      const WideRows source(width, height);
      const fs::path path =
          dir_ / ("w" + std::to_string(width) + "h" + std::to_string(height) + ".bmp");
      write(path, source.rows);

      const std::vector<std::uint8_t> file = contents(path);
      const std::size_t padded = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
      ASSERT_EQ(file.size(), 54 + padded * static_cast<std::size_t>(height));
      EXPECT_EQ(file[28], 24);      // bits per pixel
      EXPECT_EQ(file[22], height);  // positive height: bottom-up
      for (int r = 0; r < height; ++r) {
        for (std::size_t i = static_cast<std::size_t>(width) * 3; i < padded; ++i) {
          EXPECT_EQ(file[54 + r * padded + i], 0) << "padding of row " << r;
        }
      }

      WideRows back(width, height);
      std::fill(back.bytes.begin(), back.bytes.end(), 0xEE);
      const Size size = read(path, [&](int w, int h) {
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        return back.rows;
      });
      EXPECT_EQ(size.width, width);
      EXPECT_EQ(back.bytes, source.bytes) << width << " x " << height;
    }
  }
}

// Large enough that the reader reads the file in several stretches of its buffer.
TEST_F(Folder, RoundTripOfAFileLargerThanTheReadersStretches) {
  const WideRows source(3001, 3001);
  const fs::path path = dir_ / "large.bmp";
  write(path, source.rows);
  ASSERT_GT(fs::file_size(path), std::uintmax_t{24} << 20);
  WideRows back(3001, 3001);
  std::fill(back.bytes.begin(), back.bytes.end(), 0xEE);
  read(path, [&](int, int) { return back.rows; });
  EXPECT_TRUE(back.bytes == source.bytes);
}

// The same file bottom-up turned top-down: a negative height and the rows in reverse.
std::vector<std::uint8_t> top_down(std::vector<std::uint8_t> file, int width, int height) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> out(file.begin(), file.begin() + 54);
  fixtures::put32(out, 22, static_cast<std::uint32_t>(-height));
  for (int r = height - 1; r >= 0; --r) {
    const auto row = file.begin() + 54 + static_cast<std::ptrdiff_t>(stride) * r;
    out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }
  return out;
}

// 24-bit rows whose stride is the file's own go straight from the file into the picture a
// chunk at a time, turned over in place when the file is bottom-up. The pixels must be
// those of the buffered path (rows of another stride), across chunk boundaries, top-down
// and bottom-up, from a file and from a pipe; a file cut short mid-chunk is truncated.
TEST_F(Folder, RowsReadStraightIntoThePictureMatchTheBufferedPath) {
  struct Shape {
    int width;
    int height;
  };
  // Narrow rows bottom-up are turned over in place, 1 x 300,000 in two chunks of 1 MiB
  // and 7 x 50,000 (24-byte rows, the size not fixed at compile time) in two as well;
  // 1001 x 1500 bottom-up takes two calls of 1024 rows; 3001 x 2000 top-down takes two
  // chunks of 16 MiB.
  for (const Shape shape :
       {Shape{1, 300000}, Shape{7, 50000}, Shape{1001, 1500}, Shape{3001, 2000}, Shape{2, 3}}) {
    const WideRows source(shape.width, shape.height);
    const fs::path bottom_up = dir_ / "bottom-up.bmp";
    write(bottom_up, source.rows);
    const fs::path top = dir_ / "top-down.bmp";
    put(top, top_down(contents(bottom_up), shape.width, shape.height));
    for (const fs::path& path : {bottom_up, top}) {
      SCOPED_TRACE(path.filename().string() + " " + std::to_string(shape.width) + " x " +
                   std::to_string(shape.height));
      WideRows buffered(shape.width, shape.height);
      read(path, [&](int, int) { return buffered.rows; });
      ASSERT_TRUE(buffered.bytes == source.bytes);

      const Image24 direct = read(path);
      ASSERT_EQ(direct.stride(), padded_stride(shape.width));
      bool same = true;
      for (int y = 0; y < shape.height; ++y) {
        same = same &&
               std::memcmp(direct.rows().row(y), source.rows.row(y), source.rows.row_bytes()) == 0;
      }
      EXPECT_TRUE(same);

      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      const std::vector<std::uint8_t> file = contents(path);
      std::thread writer([&, fd = ends[1]] {
        for (std::size_t done = 0; done < file.size();) {
          const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::close(fd);
      });
      const Image24 piped = read("/dev/fd/" + std::to_string(ends[0]));
      ::close(ends[0]);
      writer.join();
      same = true;
      for (int y = 0; y < shape.height; ++y) {
        same = same &&
               std::memcmp(piped.rows().row(y), source.rows.row(y), source.rows.row_bytes()) == 0;
      }
      EXPECT_TRUE(same) << "from a pipe";
    }
  }

  const WideRows source(1001, 1500);
  const fs::path path = dir_ / "shrinking.bmp";
  write(path, source.rows);
  Image24 image;
  Fault fault = Fault::Other;
  const std::string text = message_of(
      [&] {
        read(path, [&](int width, int height) {
          fs::resize_file(path, 54 + 3004 * 1100 + 7);  // inside the second call
          image = Image24(width, height);
          return image.rows();
        });
      },
      &fault);
  EXPECT_EQ(fault, Fault::Truncated);
  EXPECT_TRUE(contains(text, "途中で切れています")) << text;
}

TEST_F(Folder, EmptyPicturesAreRefusedAndNothingIsWritten) {
  const fs::path path = dir_ / "empty.bmp";
  std::uint8_t pixel[3] = {};
  for (const PixelRows& rows :
       {PixelRows{}, PixelRows{pixel, 3, 0, 1}, PixelRows{pixel, 3, 1, 0}}) {
    Fault fault = Fault::Other;
    const std::string text = message_of([&] { write(path, rows); }, &fault);
    EXPECT_EQ(fault, Fault::EmptyPicture);
    EXPECT_TRUE(contains(text, "空の画像は保存できません")) << text;
  }
  EXPECT_TRUE(names().empty());
}

// The file size field has 32 bits; the rows are never touched, so one pixel of memory does.
TEST_F(Folder, PicturesTooLargeForTheFormatAreRefused) {
  std::uint8_t pixel[3] = {};
  Fault fault = Fault::Other;
  const fs::path path = dir_ / "huge.bmp";
  const std::string text = message_of(
      [&] {
        write(path, PixelRows{pixel, 0, 40000, 40000});
      },
      &fault);
  EXPECT_EQ(fault, Fault::TooLarge);
  EXPECT_TRUE(contains(text, path.string())) << text;
  EXPECT_TRUE(names().empty());
}

TEST_F(Folder, FailedSavesNameTheFileAndLeaveNothingBehind) {
  const WideRows picture(3, 2);
  const fs::path plain = dir_ / "plain";
  put(plain, {1, 2, 3});
  fs::create_directory(dir_ / "folder.bmp");
  struct Case {
    fs::path target;
    const char* reason;
  };
  for (const Case& c : {Case{plain / "under-a-file.bmp", "フォルダーがありません"},
                        Case{dir_ / "no" / "such" / "folder.bmp", "フォルダーがありません"},
                        Case{dir_ / "folder.bmp", "フォルダーがあります"}}) {
    const std::string text = message_of([&] { write(c.target, picture.rows); });
    EXPECT_TRUE(contains(text, c.target.string())) << text;
    EXPECT_TRUE(contains(text, c.reason)) << text;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.bmp"));
  EXPECT_EQ(names().size(), 2u);
}

// A file size limit makes the write itself fail part way, even for root.
TEST_F(Folder, ExistingFileSurvivesAWriteThatFailsPartWay) {
  const fs::path target = dir_ / "keep.bmp";
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  put(target, old);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const WideRows big(100, 100);
  Fault fault = Fault::Other;
  const std::string text = message_of([&] { write(target, big.rows); }, &fault);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(fault, Fault::Io);
  EXPECT_TRUE(contains(text, target.string())) << text;
  EXPECT_EQ(contents(target), old);
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bmp"});
}

TEST_F(Folder, SavingReplacesTheFileAndKeepsItsMode) {
  const fs::path target = dir_ / "picture.bmp";
  const WideRows first(2, 2);
  write(target, first.rows);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const WideRows second(5, 1);
  write(target, second.rows);
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(read(target).width(), 5);
  EXPECT_EQ(names(), std::vector<std::string>{"picture.bmp"});
}

TEST_F(Folder, SavingThroughALinkReplacesTheLinkedFile) {
  const fs::path real = dir_ / "real.bmp";
  const fs::path link = dir_ / "link.bmp";
  put(real, {1});
  fs::create_symlink(real, link);
  const WideRows picture(3, 3);
  write(link, picture.rows);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real).width(), 3);
}

// Reading as a stream: what the first bytes of a device say ends the read at once, and a
// valid picture in a pipe that never ends is read no further than its pixels.
TEST_F(Folder, DevicesEndWithTheErrorForTheirFirstBytes) {
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    const fs::path link = dir_ / "zero.bmp";
    fs::remove(link);
    fs::create_symlink(device, link);
    Fault fault = Fault::Other;
    message_of([&] { (void)read(link); }, &fault);
    EXPECT_NE(fault, Fault::Other) << device;
  }
  EXPECT_EQ(message_of([&] { (void)read("/dev/zero"); }), "ビットマップイメージが不正です");
}

TEST_F(Folder, EndlessPipeHoldingAValidPictureEndsAtThePicture) {
  fixtures::Layout layout;
  layout.width = 3;
  layout.height = 2;
  layout.pixels = fixtures::pack(24, {{0x102030, 0x405060, 0x708090}, {1, 2, 3}});
  std::vector<std::uint8_t> rle_file;
  {
    fixtures::Layout rle;
    rle.width = 2;
    rle.height = 1;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = {{1, 2, 3}, {4, 5, 6}};
    rle.pixels = {2, 1, 0, 1};
    rle_file = fixtures::build(rle);
  }
  for (const auto& file : {fixtures::build(layout), rle_file}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&, fd = ends[1]] {
      // The file, then zeros until the reader closes its end.
      const std::uint8_t* p = file.data();
      std::size_t left = file.size();
      const std::vector<std::uint8_t> zeros(4096, 0);
      for (;;) {
        const ssize_t n = ::write(fd, left ? p : zeros.data(), left ? left : zeros.size());
        if (n < 0) break;
        if (left) p += n, left -= static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    const Image24 image = read("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    writer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(image.width(), file == rle_file ? 2 : 3);
    EXPECT_EQ(image.rows().row(image.height() - 1)[0],
              file == rle_file ? 4 : 0x30);  // the first row stored
  }
}

// A file cut short by another program after its headers are read is a truncated file, not
// a fault that ends the process.
TEST_F(Folder, FileThatShrinksWhileItIsReadIsTruncated) {
  const WideRows source(1500, 1500);
  const fs::path path = dir_ / "shrinking.bmp";
  write(path, source.rows);
  WideRows back(1500, 1500);
  Fault fault = Fault::Other;
  const std::string text = message_of(
      [&] {
        read(path, [&](int, int) {
          fs::resize_file(path, 100000);
          return back.rows;
        });
      },
      &fault);
  EXPECT_EQ(fault, Fault::Truncated);
  EXPECT_TRUE(contains(text, "途中で切れています")) << text;
}

TEST_F(Folder, SavingToAFullDeviceReportsItAndLeavesTheDevice) {
  const WideRows picture(4, 4);
  try {
    write("/dev/full", picture.rows);
    ADD_FAILURE() << "saved to /dev/full";
  } catch (const WriteError& e) {
    EXPECT_TRUE(contains(e.what(), "ディスクの空き容量が足りません")) << e.what();
    EXPECT_TRUE(contains(std::string(e.english()), "no space left on the device")) << e.english();
  }
  struct stat info {};
  ASSERT_EQ(::stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(Folder, SavingIntoAPipeWritesIntoItAndKeepsThePipe) {
  const fs::path fifo = dir_ / "pipe.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const WideRows picture(5, 3);

  // Nobody reads: refused at once, rather than waiting for a reader.
  const std::string text = message_of([&] { write(fifo, picture.rows); });
  EXPECT_TRUE(contains(text, fifo.string())) << text;

  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::uint8_t chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      received.insert(received.end(), chunk, chunk + n);
    }
    ::close(fd);
  });
  // The reader's open() may come a moment later; until then the pipe has no reader.
  for (int attempt = 0;; ++attempt) {
    try {
      write(fifo, picture.rows);
      break;
    } catch (const WriteError&) {
      if (attempt > 2000) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  reader.join();
  const fs::path plain = dir_ / "plain.bmp";
  write(plain, picture.rows);
  EXPECT_EQ(received, contents(plain));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(Folder, SavingOverASocketIsRefusedAndKeepsIt) {
  const fs::path path = dir_ / "socket.bmp";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const WideRows picture(2, 2);
  const std::string text = message_of([&] { write(path, picture.rows); });
  EXPECT_TRUE(contains(text, path.string())) << text;
  EXPECT_TRUE(fs::is_socket(path));
  ::close(fd);
}

TEST_F(Folder, ReadOnlyFileIsNotReplaced) {
  const fs::path target = dir_ / "keep.bmp";
  put(target, {'o', 'l', 'd'});
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const WideRows picture(2, 2);
  const std::string text = message_of([&] { write(target, picture.rows); });
  EXPECT_TRUE(contains(text, "読み取り専用のファイルです")) << text;
  EXPECT_EQ(contents(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bmp"});
}

// The temporary file's name holds the target's; a target name that fits the folder's limit
// must not fail because the temporary name would not.
TEST_F(Folder, LongNamesSaveUpToTheLimitAndAreRefusedPastIt) {
  const WideRows picture(2, 2);
  const fs::path longest = dir_ / (std::string(251, 'a') + ".bmp");
  write(longest, picture.rows);
  EXPECT_EQ(read(longest).width(), 2);

  const fs::path too_long = dir_ / (std::string(252, 'b') + ".bmp");
  const std::string text = message_of([&] { write(too_long, picture.rows); });
  EXPECT_TRUE(contains(text, "ファイル名が長すぎます")) << text;
  EXPECT_EQ(names().size(), 1u);
}

}  // namespace
}  // namespace chromvale::bmp
