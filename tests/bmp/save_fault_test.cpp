// SPDX-License-Identifier: MIT
// Saving under faults: the disk filling at any byte, a failing device, fsync and rename
// failing, a read-only folder, and the process killed part way. Each time the file that
// was there keeps its exact old bytes and no temporary file is left (a kill may leave one,
// named after the target, which the user may delete).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chromvale/bmp.h"
#include "save_calls.h"
#include "temp_folder.h"

namespace chromvale::bmp {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SaveFaults : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(target_, std::ios::binary) << "old bytes"; }
  void TearDown() override { detail::reset_save_calls(); }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  }
  void expect_target_kept() const {
    const std::vector<std::uint8_t> old = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
    EXPECT_EQ(contents(target_), old);
  }

  TempFolder folder_{"chromvale-save"};
  const fs::path dir_ = folder_.path();
  const fs::path target_ = dir_ / "keep.bmp";
};

// 100 x 100 pixels: 54 bytes of headers and 100 rows of 300 bytes.
constexpr std::size_t kFileBytes = 54 + 300 * 100;

struct Picture {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(300 * 100, 0x5A);
  PixelRows rows{bytes.data(), 300, 100, 100};
};

enum class Call { kOpen, kWrite, kFsync, kRename };

struct FaultCase {
  const char* name;
  Call call;
  std::size_t after_bytes;  // for kWrite: the bytes that still go through
  int error;
  const char* reason;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class Faults : public SaveFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, KeepTheOldFileAndLeaveNoTemporaryFile) {
  const FaultCase& c = GetParam();
  detail::SaveCalls& calls = detail::save_calls();
  std::size_t written = 0;
  const auto real_write = calls.write;
  switch (c.call) {
    case Call::kOpen:
      calls.open = [&](const char*, int, mode_t) {
        errno = c.error;
        return -1;
      };
      break;
    case Call::kWrite:
      // Lets after_bytes through, in as many short writes as it takes, then fails.
      calls.write = [&](int fd, const void* data, std::size_t n) -> ssize_t {
        const std::size_t room = c.after_bytes - written;
        if (room == 0) {
          errno = c.error;
          return -1;
        }
        const ssize_t done = real_write(fd, data, std::min(n, room));
        if (done > 0) written += static_cast<std::size_t>(done);
        return done;
      };
      break;
    case Call::kFsync:
      calls.fsync = [&](int) {
        errno = c.error;
        return -1;
      };
      break;
    case Call::kRename:
      calls.rename = [&](const char*, const char*) {
        errno = c.error;
        return -1;
      };
      break;
  }
  const Picture picture;
  try {
    write(target_, picture.rows);
    ADD_FAILURE() << "saved";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find(target_.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
  expect_target_kept();
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Save, Faults,
    ::testing::Values(
        FaultCase{"disk_full_at_the_start", Call::kWrite, 0, ENOSPC, "ディスクの空き容量"},
        FaultCase{"disk_full_in_the_headers", Call::kWrite, 20, ENOSPC, "ディスクの空き容量"},
        FaultCase{"disk_full_in_the_middle", Call::kWrite, kFileBytes / 2, ENOSPC,
                  "ディスクの空き容量"},
        FaultCase{"disk_full_at_the_last_byte", Call::kWrite, kFileBytes - 1, ENOSPC,
                  "ディスクの空き容量"},
        FaultCase{"device_error_in_the_middle", Call::kWrite, kFileBytes / 3, EIO, "入出力エラー"},
        FaultCase{"fsync_fails", Call::kFsync, 0, EIO, "入出力エラー"},
        FaultCase{"fsync_finds_the_disk_full", Call::kFsync, 0, ENOSPC, "ディスクの空き容量"},
        FaultCase{"rename_fails", Call::kRename, 0, EIO, "入出力エラー"},
        FaultCase{"folder_read_only", Call::kOpen, 0, EACCES, "アクセス権"},
        FaultCase{"folder_on_a_read_only_disk", Call::kOpen, 0, EROFS, "読み取り専用"}),
    [](const auto& test) { return std::string(test.param.name); });

// The save runs in a child that stops part way through the pixels and is killed there.
TEST_F(SaveFaults, KilledPartWayKeepsTheOldFile) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    std::vector<std::uint8_t> pixels(std::size_t{3000} * 3 * 2000, 0x33);
    const auto real_write = detail::save_calls().write;
    std::size_t written = 0;
    detail::save_calls().write = [&](int fd, const void* data, std::size_t n) {
      const ssize_t done = real_write(fd, data, n);
      written += static_cast<std::size_t>(done > 0 ? done : 0);
      if (written > (std::size_t{4} << 20)) {
        (void)::write(ready[1], "k", 1);
        for (;;) ::pause();
      }
      return done;
    };
    write(target_, PixelRows{pixels.data(), 9000, 3000, 2000});
    ::_exit(0);
  }
  ::close(ready[1]);
  char signal = 0;
  const bool stopped = ::read(ready[0], &signal, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(stopped) << "the child finished or failed before the point of the kill";
  EXPECT_TRUE(WIFSIGNALED(status));

  expect_target_kept();
  // What may be left is the temporary file, named so that it says whose it is.
  for (const std::string& name : names()) {
    if (name != "keep.bmp") {
      EXPECT_EQ(name.rfind(".keep.bmp.tmp-", 0), 0u) << name;
    }
  }
}

}  // namespace
}  // namespace chromvale::bmp
