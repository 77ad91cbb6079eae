// The stats command: measures many pictures on a few threads and prints one row per
// picture, in the order of the inputs.
//
// Each worker reads a file whole into a buffer of its own with plain read() calls, which
// for files in the page cache costs a fraction of mapping them, and decodes from there
// into a second buffer; both are kept from picture to picture, so the pictures in memory
// at once are as many as there are workers. Files that cannot be read this way, or are
// very large, go through bmp::read, which also words every failure to open or read.
//
// Finished rows wait for their turn in a small queue; a worker runs at most a few
// pictures ahead of the printed rows, so that queue stays short even when one picture is
// much slower than the rest.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "chromvale/bmp.h"
#include "chromvale/stats.h"
#include "commands.h"
#include "inputs.h"
#include "progress.h"
#include "table.h"

namespace chromvale::cli {
namespace {

// Rows kept ready beyond the next one to print, per worker.
constexpr std::size_t kAheadPerWorker = 4;
// A worker gives back a buffer above this size after use rather than keep it.
constexpr std::size_t kKeepBufferBytes = std::size_t{64} << 20;

// Memory for the two buffers, in whole 2 MiB pages where the system offers them: the
// buffers are written and read end to end for every picture, and large pages spare the
// faults and the address translations of 4 KiB ones.
class Block {
 public:
  static constexpr std::size_t kPage = std::size_t{2} << 20;
  Block() = default;
  explicit Block(std::size_t bytes) : size_((bytes + kPage - 1) / kPage * kPage) {
    void* p = std::aligned_alloc(kPage, size_);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, size_, MADV_HUGEPAGE);  // only a hint; 4 KiB pages serve as well
    data_.reset(static_cast<std::uint8_t*>(p));
  }
  [[nodiscard]] std::uint8_t* get() const { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

// Files above this size are left to bmp::read, which never holds file and picture whole.
constexpr std::size_t kMaxSlurpBytes = std::size_t{256} << 20;

class Bytes {
 public:
  // Reads the whole of a regular file; false when anything goes wrong.
  bool read_file(const std::filesystem::path& path) {
    size_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = read_fd(fd);
    ::close(fd);
    return ok;
  }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  void trim() {
    if (data_.size() > kKeepBufferBytes) data_ = Block();
  }

 private:
  bool read_fd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0 || size > kMaxSlurpBytes) return false;
    if (size > data_.size()) {
      data_ = Block();
      data_ = Block(size);
    }
    while (size_ < size) {
      const ssize_t n = ::read(fd, data_.get() + size_, size - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      size_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  Block data_;
  std::size_t size_ = 0;
};

class DecodeBuffer {
 public:
  PixelRows rows(int width, int height) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * 3;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (bytes > data_.size()) {
      data_ = Block();
      data_ = Block(bytes);
    }
    return {data_.get(), stride, width, height};
  }
  void trim() {
    if (data_.size() > kKeepBufferBytes) data_ = Block();
  }

 private:
  Block data_;
};

std::string path_text(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

struct Buffers {
  Bytes file;
  DecodeBuffer picture;
};

PictureResult measure(const Input& input, bool histogram, Buffers& buffers) {
  PictureResult result;
  result.file = path_text(input.path);
  if (!input.listing_error.empty()) {
    result.error_japanese = "フォルダーの中を一覧できません：" + input.listing_error;
    result.error_english = "cannot list the folder: " + input.listing_error;
    return result;
  }
  try {
    PixelRows rows;
    const auto allocate = [&](int width, int height) {
      rows = buffers.picture.rows(width, height);
      return rows;
    };
    if (buffers.file.read_file(input.path)) {
      bmp::decode(buffers.file.span(), allocate);
    } else {
      bmp::read(input.path, allocate);
    }
    result.width = rows.width;
    result.height = rows.height;
    if (histogram) {
      result.hues.emplace();
      result.hues->fill(0);
      result.counts = views::class_counts(rows, *result.hues);
    } else {
      result.counts = views::class_counts(rows);
    }
  } catch (const bmp::Error& e) {
    result.error_japanese = e.what();
    result.error_english = std::string(e.english());
  } catch (const std::bad_alloc&) {
    result.error_japanese = "メモリーが足りません";
    result.error_english = "out of memory";
  } catch (const std::exception& e) {
    result.error_japanese = std::string("予期しないエラー：") + e.what();
    result.error_english = std::string("unexpected error: ") + e.what();
  }
  buffers.file.trim();
  buffers.picture.trim();
  return result;
}

class OrderedBatch {
 public:
  OrderedBatch(const std::vector<Input>& inputs, const StatsOptions& options)
      : inputs_(inputs), options_(options) {}

  // Measures every input and hands each result to emit in input order, on this thread.
  template <class Emit>
  void run(int workers, Emit emit) {
    ahead_ = kAheadPerWorker * static_cast<std::size_t>(workers);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
    for (std::size_t next = 0; next < inputs_.size(); ++next) {
      PictureResult result;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_.contains(next); });
        result = std::move(done_.extract(next).mapped());
        printed_ = next + 1;
      }
      room_.notify_all();
      emit(result, next + 1);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void work() {
    Buffers buffers;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return taken_ >= inputs_.size() || taken_ < printed_ + ahead_; });
        if (taken_ >= inputs_.size()) return;
        i = taken_++;
      }
      PictureResult result = measure(inputs_[i], options_.histogram, buffers);
      {
        const std::lock_guard lock(mutex_);
        done_.emplace(i, std::move(result));
      }
      ready_.notify_one();
    }
  }

  const std::vector<Input>& inputs_;
  const StatsOptions& options_;
  std::size_t ahead_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;  // a result has been added to done_
  std::condition_variable room_;   // a row has been printed
  std::size_t taken_ = 0;
  std::size_t printed_ = 0;
  std::map<std::size_t, PictureResult> done_;
};

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int run_stats(const StatsOptions& options) {
  const std::vector<Input> inputs = collect_inputs(options.paths, options.recursive);
  if (inputs.empty()) std::fputs("chromvale-cli: no BMP files found\n", stderr);

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = options.jobs > 0 ? options.jobs : cores;
  const int workers = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(wanted), inputs.size())));

  if (!options.json) write_out(csv_header(options.histogram));
  ProgressBar progress(inputs.size());
  bool any_failed = false;
  OrderedBatch batch(inputs, options);
  batch.run(workers, [&](const PictureResult& r, std::size_t done) {
    if (r.failed()) {
      any_failed = true;
      progress.clear();
      report_failure(r.file, r.error_japanese, r.error_english);
    }
    write_out(options.json ? json_line(r, options.histogram) : csv_row(r, options.histogram));
    progress.advance(done);
  });
  progress.clear();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("chromvale-cli: cannot write the table to standard output\n", stderr);
    return kExitFailed;
  }
  return any_failed ? kExitFailed : kExitOk;
}

void report_failure(std::string_view file, std::string_view japanese, std::string_view english) {
  std::string line = "chromvale-cli: ";
  line += file;
  line += ": ";
  line += japanese;
  line += " (";
  line += english;
  line += ")\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace chromvale::cli
