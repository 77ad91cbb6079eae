// Large buffers are mapped directly and advised for transparent huge pages; small ones, and
// systems without the advice, take Qt's own allocation.
#include "PictureMemory.h"

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace chromvale {

namespace {

constexpr QImage::Format kPixelFormat = QImage::Format_BGR888;

#if defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{8} << 20;  // below this, faults cost little

struct Mapping {
  void* base;
  std::size_t length;
};

void unmap(void* info) {
  const auto* const mapping = static_cast<Mapping*>(info);
  munmap(mapping->base, mapping->length);
  delete mapping;
}

QImage mapped_picture(int width, int height, qsizetype stride, std::size_t bytes) {
  // Over-allocate by one huge page so the buffer can start on a huge-page boundary.
  const std::size_t length = bytes + kHugePage;
  void* const base =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return {};
  const auto aligned = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
  auto* const data = reinterpret_cast<uchar*>(aligned);
  madvise(data, bytes, MADV_HUGEPAGE);  // only advice: without it the memory still works
  auto* const mapping = new Mapping{base, length};
  QImage picture(data, width, height, stride, kPixelFormat, unmap, mapping);
  if (picture.isNull()) unmap(mapping);
  return picture;
}
#endif

}  // namespace

QImage new_picture(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const qsizetype stride = (static_cast<qsizetype>(width) * 3 + 3) & ~qsizetype{3};
  const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
#if defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) return mapped_picture(width, height, stride, bytes);
#endif
  (void)bytes;
  return QImage(width, height, kPixelFormat);
}

}  // namespace chromvale
