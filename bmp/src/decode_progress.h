// The decoder with a report of how far through the file it has come, for the file reader:
// bytes below the reported offset are never read again, so a mapped file can give their
// pages back while the picture fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "chromvale/bmp.h"

namespace chromvale::bmp::detail {

using Progress = std::function<void(std::size_t done_below)>;

Size decode(std::span<const std::uint8_t> file, const Allocator& allocate,
            const Progress& progress);

}  // namespace chromvale::bmp::detail
