// SPDX-License-Identifier: MIT
// chromvale-cli driven as a program, on pictures and folders each test makes in a
// temporary folder of its own: the numbers are the window's, render writes the bytes the
// window saves, failed files are reported and marked while the batch goes on, and the
// exit codes say which of the three outcomes happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/bmp.h"
#include "chromvale/colour.h"
#include "chromvale/index_catalogue.h"
#include "chromvale/views.h"
#include "huge_rle_file.h"
#include "temp_folder.h"
#include "tiny_picture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using chromvale::Image24;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the most memory the program held at once
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits one CSV line that has no quoted fields.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The last two fields of a stats row: the error, and the kind of error.
std::string error_of(const std::string& row) {
  const std::vector<std::string> f = fields(row);
  return f.size() >= 2 ? f[f.size() - 2] : std::string();
}
std::string kind_of(const std::string& row) {
  return fields(row).back();
}

class Cli : public testing::Test {
 protected:
  // Runs the companion with its output in files, so that neither stream can fill a pipe.
  // limits, if given, are the shell's ulimit options to run it under.
  Outcome run(const std::vector<std::string>& args, const std::string& limits = "") const {
    std::vector<std::string> all{CHROMVALE_CLI};
    if (!limits.empty()) {
      all = {"/bin/sh", "-c", "ulimit " + limits + " && exec \"$0\" \"$@\"", CHROMVALE_CLI};
    }
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir_ / ".stdout").string();
    const std::string err = (dir_ / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else this test's runner holds open reaches the program: a limit on its open
    // files counts what it opens itself.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    Outcome result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      rusage usage{};
      ::wait4(pid, &status, 0, &usage);
      result.max_rss_kb = usage.ru_maxrss;
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // A picture with a little of everything: each class, none, and edge values.
  static Image24 mixed_picture(int width, int height, int seed) {
    static const std::vector<Rgb> palette = {
        {255, 0, 0},     {200, 100, 50},  {255, 255, 0},   {128, 255, 0}, {0, 200, 0},
        {0, 200, 200},   {0, 100, 255},   {90, 40, 255},   {160, 0, 255}, {255, 0, 150},
        {151, 151, 151}, {150, 150, 150}, {200, 150, 150}, {60, 40, 20},  {30, 20, 10},
        {255, 255, 255}, {0, 0, 0},       {255, 76, 0},    {255, 0, 77},  {200, 82, 82}};
    Image24 picture(width, height);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* p = picture.rows().row(y);
      for (int x = 0; x < width; ++x, p += 3) {
        const Rgb c = palette[static_cast<std::size_t>(x * 3 + y * 5 + seed) % palette.size()];
        p[0] = static_cast<std::uint8_t>(c.b);
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.r);
      }
    }
    return picture;
  }

  void write_picture(const fs::path& file, const Image24& picture) const {
    chromvale::bmp::write(file, picture.rows());
  }
  void write_bytes(const fs::path& file, const std::string& bytes) const {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  TempFolder folder_{"chromvale-cli-test"};
  const fs::path dir_ = folder_.path();
};

// The window's count for class k of a picture: hue_pass over a copy.
std::int64_t window_count(const Image24& picture, int k) {
  Image24 copy(picture.width(), picture.height());
  std::memcpy(
      copy.data(), picture.data(),
      static_cast<std::size_t>(picture.stride()) * static_cast<std::size_t>(picture.height()));
  return chromvale::views::hue_pass(copy.rows(), k);
}

// red_count, after file, width, height, pixels and nodata_pixels; each class takes count,
// percent, share.
constexpr int kCountColumn = 5;

TEST_F(Cli, StatsCountsArePassCountsAndThePercentIsTheLabels) {
  std::vector<Image24> pictures;
  pictures.push_back(mixed_picture(1, 1, 0));
  pictures.push_back(mixed_picture(7, 3, 1));
  pictures.push_back(mixed_picture(37, 11, 2));
  pictures.push_back(mixed_picture(64, 17, 5));
  std::vector<std::string> args{"stats"};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const fs::path file = path("p" + std::to_string(i) + ".bmp");
    write_picture(file, pictures[i]);
    args.push_back(file.string());
  }
  const Outcome r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), pictures.size() + 1);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::vector<std::string> f = fields(rows[i + 1]);
    const Image24& picture = pictures[i];
    const std::int64_t pixels = std::int64_t{picture.width()} * picture.height();
    EXPECT_EQ(f[0], args[i + 1]);
    EXPECT_EQ(f[1], std::to_string(picture.width()));
    EXPECT_EQ(f[2], std::to_string(picture.height()));
    EXPECT_EQ(f[3], std::to_string(pixels));
    EXPECT_EQ(f[4], "0");  // a BMP states no nodata
    std::int64_t taken = 0;
    for (int k = 1; k <= chromvale::colour::kWhiteClass; ++k) {
      const std::int64_t count = window_count(picture, k);
      taken += count;
      const auto column = static_cast<std::size_t>(kCountColumn + 3 * (k - 1));
      EXPECT_EQ(f[column], std::to_string(count)) << "class " << k << " of picture " << i;
      EXPECT_EQ(f[column + 1], std::to_string(chromvale::views::occupancy_percent(count, pixels)));
    }
    EXPECT_EQ(f[kCountColumn + 33], std::to_string(pixels - taken)) << "none of picture " << i;
    EXPECT_EQ(error_of(rows[static_cast<std::size_t>(i) + 1]), "");  // no error
    EXPECT_EQ(f.back(), "");
  }
}

TEST_F(Cli, ShareRoundsToTwoDecimals) {
  // One red pixel in three: 33.333... rounds to 33.33, the label's 33 truncates; two in
  // three: 66.67 and 66.
  Image24 picture(3, 1);
  std::memset(picture.data(), 0, static_cast<std::size_t>(picture.stride()));
  picture.data()[2] = 255;
  write_picture(path("a.bmp"), picture);
  picture.data()[5] = 255;
  write_picture(path("b.bmp"), picture);
  const Outcome r = run({"stats", path("a.bmp").string(), path("b.bmp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::string> a = fields(rows[1]);
  const std::vector<std::string> b = fields(rows[2]);
  EXPECT_EQ(a[kCountColumn], "1");
  EXPECT_EQ(a[kCountColumn + 1], "33");
  EXPECT_EQ(a[kCountColumn + 2], "33.33");
  EXPECT_EQ(b[kCountColumn + 1], "66");
  EXPECT_EQ(b[kCountColumn + 2], "66.67");
  EXPECT_EQ(b[kCountColumn + 34], "33.33");  // none_share
}

TEST_F(Cli, FolderMixingGoodAndBadFilesGoesOnAndMarksTheFailedRows) {
  const fs::path folder = path("shots");
  fs::create_directory(folder);
  write_picture(folder / "a-good.bmp", mixed_picture(20, 10, 0));
  write_bytes(folder / "b-not-a-bitmap.bmp", "this is text, not a picture\n");
  // A good file cut off in the middle of its pixels.
  write_picture(path("whole.bmp"), mixed_picture(20, 10, 3));
  const std::string whole = slurp(path("whole.bmp"));
  write_bytes(folder / "c-truncated.bmp", whole.substr(0, whole.size() / 2));
  write_picture(folder / "d-good.BMP", mixed_picture(5, 5, 1));
  write_bytes(folder / "notes.txt", "not measured: not a picture's name");

  const Outcome r = run({"stats", folder.string()});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  const std::vector<std::string> header = fields(rows[0]);
  EXPECT_EQ(header[header.size() - 2], "error");
  EXPECT_EQ(header.back(), "error_kind");
  const char* names[] = {"a-good.bmp", "b-not-a-bitmap.bmp", "c-truncated.bmp", "d-good.BMP"};
  const bool failed[] = {false, true, true, false};
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> f = fields(rows[static_cast<std::size_t>(i) + 1]);
    ASSERT_EQ(f.size(), header.size()) << rows[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(f[0], (folder / names[i]).string());
    EXPECT_EQ(f[1].empty(), failed[i]) << names[i];
    EXPECT_EQ(f[f.size() - 2].empty(), !failed[i]) << names[i];
    EXPECT_EQ(f.back(), i == 1 ? "not_a_picture" : i == 2 ? "truncated" : "") << names[i];
  }
  // Each failure on stderr: the file, the window's Japanese message, the English gloss.
  const std::vector<std::string> messages = lines(r.err);
  ASSERT_EQ(messages.size(), 2u) << r.err;
  EXPECT_NE(messages[0].find("b-not-a-bitmap.bmp: "), std::string::npos);
  // Text is no picture of any format: not read as a BMP despite its name.
  EXPECT_NE(messages[0].find("読める形式の画像ではありません"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("(not a picture"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("c-truncated.bmp: "), std::string::npos);
  EXPECT_NE(messages[1].find("切れています"), std::string::npos) << messages[1];
  EXPECT_NE(messages[1].find("(the file is cut short"), std::string::npos) << messages[1];
}

TEST_F(Cli, MissingFileIsAFailedRowAndRecursionIsAskedFor) {
  fs::create_directories(path("top/sub/deeper"));
  write_picture(path("top/one.bmp"), mixed_picture(2, 2, 0));
  write_picture(path("top/sub/two.bmp"), mixed_picture(2, 2, 1));
  write_picture(path("top/sub/deeper/three.bmp"), mixed_picture(2, 2, 2));

  const Outcome flat = run({"stats", path("top").string()});
  EXPECT_EQ(flat.status, 0) << flat.err;
  EXPECT_EQ(lines(flat.out).size(), 2u);

  const Outcome deep = run({"stats", "--recursive", path("top").string()});
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(lines(deep.out).size(), 4u);

  const Outcome missing =
      run({"stats", path("top/one.bmp").string(), path("nowhere.bmp").string()});
  EXPECT_EQ(missing.status, 1);
  const std::vector<std::string> rows = lines(missing.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(error_of(rows[1]), "");
  EXPECT_NE(error_of(rows[2]).find("no such file"), std::string::npos) << rows[2];
  EXPECT_EQ(kind_of(rows[2]), "open") << rows[2];
  EXPECT_NE(missing.err.find("ファイルが見つかりません"), std::string::npos) << missing.err;
}

TEST_F(Cli, ManyPicturesInParallelKeepTheirOrder) {
  std::vector<std::string> expected;
  for (int i = 0; i < 24; ++i) {
    // Sizes that differ a lot, so that workers finish out of order.
    const int side = i % 3 == 0 ? 300 : 3 + i;
    const fs::path file = path("f" + std::to_string(100 + i) + ".bmp");
    write_picture(file, mixed_picture(side, side, i));
    expected.push_back(file.string());
  }
  const Outcome r = run({"stats", "--jobs", "3", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(fields(rows[i + 1])[0], expected[i]);
}

TEST_F(Cli, ProgressBarOnlyOnATerminal) {
  for (int i = 0; i < 3; ++i)
    write_picture(path("p" + std::to_string(i) + ".bmp"), mixed_picture(4, 4, i));
  // stderr a file: no bar (the other tests check it stays empty); stderr a terminal: a bar,
  // and the table on stdout is the same either way.
  const Outcome plain = run({"stats", dir_.string()});
  ASSERT_EQ(plain.status, 0);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  std::vector<std::string> all{CHROMVALE_CLI, "stats", dir_.string()};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = path(".tty-stdout").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string shown;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(shown.find("] 3/3"), std::string::npos) << shown;
  EXPECT_EQ(slurp(out), plain.out);
}

TEST_F(Cli, JsonLinesAndHistogram) {
  write_picture(path("a.bmp"), mixed_picture(9, 4, 0));
  write_bytes(path("b.bmp"), "BM");
  const Outcome r =
      run({"stats", "--json", "--histogram", path("a.bmp").string(), path("b.bmp").string()});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 2u);  // no header
  EXPECT_EQ(rows[0].front(), '{');
  EXPECT_NE(rows[0].find("\"pixels\":36,"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("\"hue_histogram\":["), std::string::npos);
  EXPECT_NE(rows[0].find("\"error\":null}"), std::string::npos);
  EXPECT_NE(rows[1].find("\"error\":\""), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("\"error_kind\":\"truncated\""), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("\"error_ja\":\""), std::string::npos) << rows[1];
  EXPECT_EQ(rows[0].find("error_kind"), std::string::npos) << "only failed rows have a kind";

  const Outcome csv = run({"stats", "--histogram", path("a.bmp").string()});
  const std::vector<std::string> header = fields(lines(csv.out)[0]);
  EXPECT_EQ(header[header.size() - 3], "hue_359");
}

struct RenderCase {
  const char* view;
  chromvale::views::ViewKind kind;
  int class_number;  // for the hue views
};

TEST_F(Cli, RenderWritesExactlyTheFileTheWindowSaves) {
  using chromvale::views::ViewKind;
  const Image24 source = mixed_picture(13, 7, 4);
  write_picture(path("in.bmp"), source);
  const RenderCase cases[] = {
      {"all", ViewKind::HueClasses, 0},          {"red", ViewKind::HueClasses, 1},
      {"orange", ViewKind::HueClasses, 2},       {"yellow", ViewKind::HueClasses, 3},
      {"yellow-green", ViewKind::HueClasses, 4}, {"green", ViewKind::HueClasses, 5},
      {"blue-green", ViewKind::HueClasses, 6},   {"blue", ViewKind::HueClasses, 7},
      {"blue-violet", ViewKind::HueClasses, 8},  {"purple", ViewKind::HueClasses, 9},
      {"red-purple", ViewKind::HueClasses, 10},  {"white", ViewKind::HueClasses, 11},
      {"saturation", ViewKind::Saturation, 0},   {"lightness", ViewKind::Lightness, 0}};
  for (const RenderCase& c : cases) {
    Image24 expected(source.width(), source.height());
    std::memcpy(
        expected.data(), source.data(),
        static_cast<std::size_t>(source.stride()) * static_cast<std::size_t>(source.height()));
    const std::int64_t count = chromvale::views::view_pass(expected.rows(), c.kind, c.class_number);
    chromvale::bmp::write(path("expected.bmp"), expected.rows());

    const Outcome r = run({"render", c.view, path("in.bmp").string(), path("out.bmp").string()});
    ASSERT_EQ(r.status, 0) << c.view << ": " << r.err;
    EXPECT_EQ(slurp(path("out.bmp")), slurp(path("expected.bmp"))) << c.view;
    const std::string label =
        c.kind == ViewKind::HueClasses
            ? chromvale::views::occupancy_text(chromvale::views::occupancy_percent(count, 91)) +
                  "\n"
            : "";
    EXPECT_EQ(r.out, label) << c.view;
  }
}

TEST_F(Cli, RenderFailures) {
  write_bytes(path("bad.bmp"), "not a picture");
  const Outcome bad = run({"render", "red", path("bad.bmp").string(), path("out.bmp").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_FALSE(fs::exists(path("out.bmp")));
  EXPECT_NE(bad.err.find("bad.bmp"), std::string::npos) << bad.err;

  write_picture(path("in.bmp"), mixed_picture(2, 2, 0));
  const Outcome no_folder =
      run({"render", "red", path("in.bmp").string(), path("missing/out.bmp").string()});
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_NE(no_folder.err.find("missing/out.bmp"), std::string::npos) << no_folder.err;
}

TEST_F(Cli, DevicesAndEmptyFilesAreFailedRowsAndNothingHangs) {
  // A link to an endless device ends at its first bytes: the read never waits for the end.
  fs::create_symlink("/dev/zero", path("zero.bmp"));
  fs::create_symlink("/dev/urandom", path("random.bmp"));
  write_bytes(path("zeros.bmp"), std::string(64, '\0'));
  write_bytes(path("empty.bmp"), "");
  const Outcome r = run({"stats", path("zero.bmp").string(), path("random.bmp").string(),
                         path("zeros.bmp").string(), path("empty.bmp").string()});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  // A device is read as it comes, as far as its first bytes tell it is no picture: what a
  // file of those bytes is.
  EXPECT_EQ(error_of(rows[1]), "not a picture in a format that is read") << rows[1];
  EXPECT_EQ(error_of(rows[1]), error_of(rows[3])) << rows[3];
  EXPECT_FALSE(error_of(rows[2]).empty()) << rows[2];
  // In a batch an empty file is a failed copy, not an empty picture.
  EXPECT_EQ(error_of(rows[4]), "the file is empty") << rows[4];
  EXPECT_EQ(kind_of(rows[4]), "truncated") << rows[4];
  EXPECT_NE(r.err.find("ファイルが空です"), std::string::npos) << r.err;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // it reserves more address space than any limit
#else
constexpr bool kAddressSanitizer = false;
#endif

// Under a small limit of open files the batch goes on with the workers it could start, and
// where it can start none it says so and stops: never an abort.
TEST_F(Cli, FewDescriptorsMeanFewerWorkersOrAPlainRefusal) {
  // The sanitizers' runtime opens descriptors of its own (a pipe to look at memory).
  if (kAddressSanitizer) GTEST_SKIP() << "limits of open files do not apply under ASan";
  std::vector<std::string> args = {"stats", "--jobs", "4", "--out", path("t.csv").string()};
  for (int i = 0; i < 6; ++i) {
    write_picture(path("p" + std::to_string(i) + ".bmp"), mixed_picture(20, 10, i));
    args.push_back(path("p" + std::to_string(i) + ".bmp").string());
  }
  const Outcome all = run(args);
  ASSERT_EQ(all.status, 0) << all.err;
  const std::string expected = slurp(path("t.csv"));
  for (const char* limit : {"-n 8", "-n 10", "-n 16"}) {
    const Outcome r = run(args, limit);
    EXPECT_EQ(r.status, 0) << limit << ": " << r.err;
    EXPECT_EQ(slurp(path("t.csv")), expected) << limit;
  }
  // Standard output instead of a file leaves a descriptor less for the workers; with none
  // at all it stops, saying why.
  std::vector<std::string> plain(args.begin(), args.end());
  plain.erase(plain.begin() + 3, plain.begin() + 5);
  const Outcome none = run(plain, "-n 5");
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_NE(none.err.find("cannot start a process to read the pictures"), std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("stopped: 0 of 6 pictures measured"), std::string::npos) << none.err;
}

TEST_F(Cli, RenderToStandardOutputWritesTheSameFile) {
  write_picture(path("in.bmp"), mixed_picture(5, 3, 0));
  const Outcome to_file =
      run({"render", "green", path("in.bmp").string(), path("out.bmp").string()});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const Outcome to_stdout = run({"render", "green", path("in.bmp").string(), "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, slurp(path("out.bmp")));
  // The label moves to standard error, so that the picture is all standard output holds.
  EXPECT_EQ(to_stdout.err, to_file.out);
}

TEST_F(Cli, PictureTooLargeForTheMemoryIsAFailedRowAndTheBatchGoesOn) {
  if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under ASan";
  write_bytes(path("a-huge.bmp"), huge_rle_file());
  write_picture(path("b-small.bmp"), mixed_picture(4, 4, 0));
  const Outcome r =
      run({"stats", "--jobs", "1", path("a-huge.bmp").string(), path("b-small.bmp").string()},
          "-v 400000");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out << r.err;
  EXPECT_EQ(error_of(rows[1]), "out of memory");
  EXPECT_EQ(kind_of(rows[1]), "memory");
  EXPECT_EQ(fields(rows[2])[1], "4");
  EXPECT_NE(r.err.find("メモリーが足りません"), std::string::npos) << r.err;
}

// A folder of many small pictures and a few broken ones, under a limit of 64 open files:
// a descriptor left open per file would fail the later ones. The table holds every row,
// the exit code says some failed, and the memory held stays as it was for a tenth of them.
TEST_F(Cli, TenThousandPicturesLeakNothing) {
  const fs::path folder = path("many");
  fs::create_directory(folder);
  write_picture(path("one.bmp"), mixed_picture(8, 8, 0));
  const std::string picture = slurp(path("one.bmp"));
  constexpr int kPictures = 10000;
  for (int i = 0; i < kPictures; ++i) {
    write_bytes(folder / ("p" + std::to_string(100000 + i) + ".bmp"), picture);
  }
  const fs::path broken = path("broken");
  fs::create_directory(broken);
  write_bytes(broken / "cut.bmp", picture.substr(0, picture.size() / 2));
  write_bytes(broken / "empty.bmp", "");
  write_bytes(broken / "text.bmp", "not a picture");
  write_bytes(path("zero.bmp"), std::string(64, '\0'));

  const fs::path tenth = path("tenth");
  fs::create_directory(tenth);
  for (int i = 0; i < kPictures / 10; ++i) {
    fs::copy_file(folder / ("p" + std::to_string(100000 + i) + ".bmp"),
                  tenth / ("p" + std::to_string(i) + ".bmp"));
  }
  const Outcome small =
      run({"stats", "--jobs", "2", tenth.string(), broken.string(), path("zero.bmp").string()},
          "-n 64");
  const Outcome r =
      run({"stats", "--jobs", "2", folder.string(), broken.string(), path("zero.bmp").string()},
          "-n 64");
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 1u + kPictures + 4) << r.err.substr(0, 2000);
  int failed = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) failed += error_of(rows[i]).empty() ? 0 : 1;
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(lines(r.err).size(), 4u) << r.err.substr(0, 2000);
  // ASan keeps freed memory in quarantine, so only a plain build shows whether memory stays
  // flat; the descriptor limit above holds under both.
  if (!kAddressSanitizer) {
    EXPECT_LT(r.max_rss_kb, small.max_rss_kb + 16 * 1024)
        << "held " << small.max_rss_kb << " kB for a tenth, " << r.max_rss_kb << " kB for all";
  }
}

TEST_F(Cli, ReadoutPrintsTheTwoLabelTexts) {
  Image24 picture(3, 2);
  std::memset(picture.data(), 0, static_cast<std::size_t>(picture.stride()) * 2);
  std::uint8_t* p = picture.rows().row(1) + 6;  // (2, 1)
  p[0] = 50;
  p[1] = 100;
  p[2] = 200;
  write_picture(path("in.bmp"), picture);

  const Outcome r = run({"readout", path("in.bmp").string(), "2", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(2,1)=H:20L:124S:75\n(2,1)=R:200G:100B:50\n");

  // After the "all" view the pixel is orange's grey, 80.
  const Outcome after = run({"readout", "--view", "all", path("in.bmp").string(), "2", "1"});
  EXPECT_EQ(after.out, "(2,1)=H:0L:80S:0\n(2,1)=R:80G:80B:80\n");

  const Outcome outside = run({"readout", path("in.bmp").string(), "3", "0"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_EQ(outside.out, "");
}

TEST_F(Cli, UsageErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"stats"}, 2},
      {{"stats", "--no-such-flag", "x.bmp"}, 2},
      {{"stats", "--jobs", "0", "x.bmp"}, 2},
      {{"render", "scarlet", "a.bmp", "b.bmp"}, 2},
      {{"render", "red", "a.bmp"}, 2},
      {{"readout", "a.bmp", "x", "1"}, 2},
      {{"stats", "--canopeo", "0.95,0.95,20", "x.bmp"}, 2},  // without --indices
      {{"stats", "--indices", "--canopeo", "0.95,20", "x.bmp"}, 2},
      {{"stats", "--indices", "--canopeo", "0.95,-1,20", "x.bmp"}, 2},
      {{"stats", "--taken-from-name", "%Y-%m", "x.bmp"}, 2},
      {{"report", "--taken-from-name", "%Y%m%d%Q", "--out", "r", "x.bmp"}, 2},
      {{"--help"}, 0},
      {{"stats", "--help"}, 0},
      {{"render", "--help"}, 0},
      {{"readout", "--help"}, 0},
      {{"explain", "--help"}, 0},
      {{"--version"}, 0},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined << "\n" << r.err;
    if (c.status == 0) {
      EXPECT_FALSE(r.out.empty()) << joined;
    } else {
      EXPECT_EQ(r.out, "") << joined;
      EXPECT_FALSE(r.err.empty()) << joined;
    }
  }
}

// The field's measures come after the class columns; their exact values are held to NumPy
// and to exact fractions by the Python tests, which read this program's table.
TEST_F(Cli, IndicesCanopeoAndTimesFromFileNames) {
  Image24 picture(4, 2);
  // Green canopy (two pixels of Canopeo's rule), soil, sky and black.
  const std::vector<Rgb> colours = {{40, 140, 60}, {60, 150, 40}, {120, 90, 60},   {100, 150, 250},
                                    {0, 0, 0},     {40, 140, 60}, {200, 190, 180}, {30, 31, 32}};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    std::uint8_t* p = picture.rows().row(static_cast<int>(i / 4)) + i % 4 * 3;
    p[0] = static_cast<std::uint8_t>(colours[i].b);
    p[1] = static_cast<std::uint8_t>(colours[i].g);
    p[2] = static_cast<std::uint8_t>(colours[i].r);
  }
  write_picture(path("cam_2024_06_30_120138.bmp"), picture);
  write_picture(path("cam_2024_13_30_120138.bmp"), picture);  // no month 13: no time
  const Outcome r =
      run({"stats", "--indices", "--taken-from-name", "%Y_%m_%d_%H%M%S",
           path("cam_2024_06_30_120138.bmp").string(), path("cam_2024_13_30_120138.bmp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 3U);
  const std::vector<std::string> names = fields(rows[0]);
  const auto cell = [&](std::size_t row, const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name) - names.begin();
    return fields(rows[row])[static_cast<std::size_t>(at)];
  };
  EXPECT_EQ(cell(1, "taken"), "2024-06-30T12:01:38");
  EXPECT_EQ(cell(2, "taken"), "");
  EXPECT_EQ(cell(1, "canopeo_count"), "3");
  EXPECT_EQ(cell(1, "canopeo_share"), "37.50");
  EXPECT_EQ(cell(1, "r_mean"), "73.750000");  // 590 / 8
  EXPECT_EQ(cell(1, "r_50_qtl"), "50.00");    // between 40 and 60
  // A stricter rule: excess green above 200 leaves none (the greenest has 200).
  const Outcome strict = run({"stats", "--indices", "--canopeo", "0.95,0.95,200",
                              path("cam_2024_06_30_120138.bmp").string()});
  ASSERT_EQ(strict.status, 0) << strict.err;
  const std::vector<std::string> strict_rows = lines(strict.out);
  ASSERT_EQ(strict_rows.size(), 2U);
  EXPECT_EQ(fields(strict_rows[1])[static_cast<std::size_t>(
                std::find(names.begin(), names.end(), "canopeo_count") - names.begin())],
            "0");
  // Without --indices, no such column.
  const Outcome plain = run({"stats", path("cam_2024_06_30_120138.bmp").string()});
  EXPECT_EQ(plain.out.find("gcc"), std::string::npos);
}

TEST_F(Cli, ExplainStatesTheBoundsFromTheConstants) {
  const Outcome r = run({"explain"});
  ASSERT_EQ(r.status, 0);
  namespace c = chromvale::colour;
  const std::string orange = "hue " + std::to_string(c::kFirstBandStart) + ".." +
                             std::to_string(c::kFirstBandStart + c::kBandWidth - 1);
  EXPECT_NE(r.out.find(orange), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("angle [342, 360) or [0, 18)"), std::string::npos);
  EXPECT_NE(r.out.find("saturation is at least 26"), std::string::npos);
  EXPECT_NE(r.out.find("luma above 150 and saturation at most 24"), std::string::npos);
  EXPECT_NE(r.out.find("0.298912"), std::string::npos);
  EXPECT_NE(r.out.find("truncated toward zero"), std::string::npos);
}

TEST_F(Cli, ExplainListsTheIndexCatalogueWithFormulasBandsAndReferences) {
  const Outcome r = run({"explain"});
  ASSERT_EQ(r.status, 0);
  // The text before the catalogue stays as it was.
  EXPECT_LT(r.out.find("Pixels of each format"), r.out.find("Vegetation indices"));
  for (const chromvale::views::CatalogueIndex& index : chromvale::views::index_catalogue()) {
    SCOPED_TRACE(std::string(index.name));
    const std::size_t at = r.out.find("  " + std::string(index.name) + " ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = r.out.find("\n  ", r.out.find("bands", at));
    const std::string entry = r.out.substr(at, end - at);
    EXPECT_NE(entry.find(std::string(index.title)), std::string::npos) << entry;
    EXPECT_NE(entry.find("formula  " + std::string(index.formula) + "\n"), std::string::npos)
        << entry;
    // The reference's first words and its year.
    const std::string_view reference = index.reference;
    EXPECT_NE(r.out.find(std::string(reference.substr(0, 20)), at), std::string::npos);
    EXPECT_NE(r.out.find(std::string(reference.substr(reference.find(" ("), 7)), at),
              std::string::npos);
  }
  EXPECT_NE(r.out.find("formula  (N - R) / (N + R)\n          bands    N, R\n"), std::string::npos);
  EXPECT_NE(r.out.find("formula  ExG - ExR\n          bands    G, R, B\n"), std::string::npos);
}

}  // namespace
