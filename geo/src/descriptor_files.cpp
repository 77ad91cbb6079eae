// SPDX-License-Identifier: MIT
// The virtual file system is one GDAL plugin handler, installed once. Each raster opened
// through it is an entry of a registry, under a number of its own: its descriptor, its
// folder and its name. GDAL opens "/vsichromvale-fd/N/NAME" for the raster, which reads
// the caller's descriptor (pread, at a handle's own offset, so that handles never move each
// other), and "/vsichromvale-fd/N/OTHER" for a file beside it, which is opened from the
// folder only when OTHER is one of the side files a raster may have. The list of the side
// files that are there is handed to GDAL as the raster's siblings, so GDAL never reads the
// folder itself (a folder of thousands of pictures would cost a listing per picture).
#include "descriptor_files.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace chromvale::geo::detail {
namespace {

// GDAL keeps the prefix's pointer, not a copy: it must live as long as the process.
constexpr char kPrefixText[] = "/vsichromvale-fd/";
constexpr std::string_view kPrefix = kPrefixText;

struct Entry {
  int fd = -1;
  std::string folder;
  std::string name;
};

class Registry {
 public:
  std::uint64_t add(Entry entry) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t token = next_++;
    entries_.emplace(token, std::move(entry));
    return token;
  }
  void remove(std::uint64_t token) {
    const std::lock_guard lock(mutex_);
    entries_.erase(token);
  }
  std::optional<Entry> find(std::uint64_t token) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The side files GDAL may read beside a raster of this name: its mask, its .aux.xml and its
// world files.
std::vector<std::string> side_names(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::vector<std::string> out = {name + ".msk", name + ".aux.xml", stem + ".wld"};
  if (dot != std::string::npos && name.size() - dot >= 3) {
    const std::string ext = name.substr(dot + 1);
    out.push_back(stem + "." + ext.front() + ext.back() + "w");  // .tfw
    out.push_back(stem + "." + ext + "w");                       // .tifw
  }
  return out;
}

bool is_side_file(const Entry& entry, const std::string& other) {
  if (other.find('/') != std::string::npos) return false;
  const std::string wanted = lower(other);
  const std::vector<std::string> names = side_names(entry.name);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return lower(n) == wanted; });
}

// The entry and the name after "/vsichromvale-fd/N/"; GDAL hands the callbacks the name
// after the prefix.
std::optional<std::pair<Entry, std::string>> resolve(const char* filename) {
  std::string_view rest(filename != nullptr ? filename : "");
  if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  const std::string_view::size_type slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::uint64_t token = 0;
  for (const char c : rest.substr(0, slash)) {
    if (c < '0' || c > '9') return std::nullopt;
    token = token * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::optional<Entry> entry = registry().find(token);
  if (!entry) return std::nullopt;
  return std::pair{*entry, std::string(rest.substr(slash + 1))};
}

bool tiff_signature(int fd) {
  unsigned char head[4] = {};
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  const bool little =
      head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  const bool big =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

// A side file opened from the raster's folder: a regular file, and a mask only when it is a
// TIFF, so that no other driver is ever handed one; -1 otherwise.
int open_side(const Entry& entry, const std::string& other) {
  const std::string path = entry.folder + "/" + other;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  const bool mask = lower(other).ends_with(".msk");
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (mask && !tiff_signature(fd))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Handle {
  int fd = -1;
  bool owned = false;
  std::uint64_t offset = 0;
  bool at_end = false;
};

int stat_file(void*, const char* filename, VSIStatBufL* out, int) {
  const auto found = resolve(filename);
  if (!found) return -1;
  const auto& [entry, other] = *found;
  if (other == entry.name) return ::fstat64(entry.fd, out);
  if (!is_side_file(entry, other)) return -1;
  return ::stat64((entry.folder + "/" + other).c_str(), out);
}

void* open_file(void*, const char* filename, const char* access) {
  const std::string_view mode(access != nullptr ? access : "r");
  if (mode.find_first_of("wa+") != std::string_view::npos) return nullptr;
  const auto found = resolve(filename);
  if (!found) return nullptr;
  const auto& [entry, other] = *found;
  if (other == entry.name) return new Handle{entry.fd, false};
  if (!is_side_file(entry, other)) return nullptr;
  const int fd = open_side(entry, other);
  if (fd < 0) return nullptr;
  return new Handle{fd, true};
}

vsi_l_offset tell(void* file) {
  return static_cast<Handle*>(file)->offset;
}

int seek(void* file, vsi_l_offset offset, int whence) {
  auto* h = static_cast<Handle*>(file);
  h->at_end = false;
  if (whence == SEEK_SET) {
    h->offset = offset;
  } else if (whence == SEEK_CUR) {
    h->offset += offset;
  } else {
    struct stat info {};
    if (::fstat(h->fd, &info) != 0) return -1;
    h->offset = static_cast<std::uint64_t>(info.st_size) + offset;
  }
  return 0;
}

size_t read(void* file, void* into, size_t size, size_t count) {
  auto* h = static_cast<Handle*>(file);
  if (size == 0 || count == 0) return 0;
  const std::size_t want = size * count;
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = ::pread(h->fd, static_cast<char*>(into) + done, want - done,
                              static_cast<off_t>(h->offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  h->offset += done;
  if (done < want) h->at_end = true;
  return done / size;
}

int eof(void* file) {
  return static_cast<Handle*>(file)->at_end ? 1 : 0;
}

int close_file(void* file) {
  auto* h = static_cast<Handle*>(file);
  if (h->owned) ::close(h->fd);
  delete h;
  return 0;
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    VSIFilesystemPluginCallbacksStruct* const callbacks = VSIAllocFilesystemPluginCallbacksStruct();
    callbacks->stat = stat_file;
    callbacks->open = open_file;
    callbacks->tell = tell;
    callbacks->seek = seek;
    callbacks->read = read;
    callbacks->eof = eof;
    callbacks->close = close_file;
    VSIInstallPluginHandler(kPrefixText, callbacks);
    VSIFreeFilesystemPluginCallbacksStruct(callbacks);
  });
}

// The side files that are there, as GDAL's list of a raster's siblings (its own name
// first); GDAL frees it.
char** siblings(const Entry& entry) {
  CPLStringList list;
  list.AddString(entry.name.c_str());
  for (const std::string& other : side_names(entry.name)) {
    struct stat info {};
    if (::stat((entry.folder + "/" + other).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      list.AddString(other.c_str());
    }
  }
  return list.StealList();
}

}  // namespace

DescriptorDataset::DescriptorDataset(int fd, const std::filesystem::path& path) {
  start_gdal();
  install();
  const std::filesystem::path absolute =
      path.is_absolute() ? path : std::filesystem::absolute(path);
  Entry entry{fd, absolute.parent_path().string(), absolute.filename().string()};
  if (entry.name.empty() || entry.name.find('/') != std::string::npos) entry.name = "picture.tif";
  char** const sibling_files = siblings(entry);
  const std::string name =
      std::string(kPrefix) + std::to_string(token_ = registry().add(entry)) + "/" + entry.name;
  static constexpr const char* kDrivers[] = {"GTiff", nullptr};
  dataset_.reset(GDALDataset::FromHandle(
      GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, kDrivers,
                 nullptr, sibling_files)));
  CSLDestroy(sibling_files);
}

DescriptorDataset::~DescriptorDataset() {
  dataset_.reset();
  registry().remove(token_);
}

}  // namespace chromvale::geo::detail
