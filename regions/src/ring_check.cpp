// SPDX-License-Identifier: MIT
// The simple-ring test. Neighbouring edges share a point and may only fold back onto each
// other (collinear, pointing the same way from the shared point); every other pair must
// stay apart. Pairs are pruned by bounding boxes swept along x, so a ring of thousands of
// points costs about as many box comparisons as its edges overlap in x.
#include "ring_check.h"

#include <algorithm>

namespace chromvale::regions::detail {
namespace {

// The sign of the cross product (b - a) x (c - a): the turn from a through b to c. Each
// difference is below 2^61 and each product below 2^122, so the 128-bit result is exact.
int orientation(FixedPoint a, FixedPoint b, FixedPoint c) {
  const Wide cross = (Wide{b.x} - a.x) * (Wide{c.y} - a.y) - (Wide{b.y} - a.y) * (Wide{c.x} - a.x);
  return (cross > 0) - (cross < 0);
}

// For p collinear with a and b: whether it lies on the segment between them.
bool within(FixedPoint a, FixedPoint b, FixedPoint p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Whether segments ab and cd have a point in common, ends included.
bool segments_meet(FixedPoint a, FixedPoint b, FixedPoint c, FixedPoint d) {
  const int o1 = orientation(a, b, c);
  const int o2 = orientation(a, b, d);
  const int o3 = orientation(c, d, a);
  const int o4 = orientation(c, d, b);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) ||
         (o3 == 0 && within(c, d, a)) || (o4 == 0 && within(c, d, b));
}

// Whether the edges a-b and b-c, which share b, overlap along a line: a and c on the same
// side of b and all three collinear.
bool folds_back(FixedPoint a, FixedPoint b, FixedPoint c) {
  if (orientation(a, b, c) != 0) return false;
  const Wide dot = (Wide{a.x} - b.x) * (Wide{c.x} - b.x) + (Wide{a.y} - b.y) * (Wide{c.y} - b.y);
  return dot > 0;
}

struct Box {
  std::int64_t x0, x1, y0, y1;
  std::size_t edge;
};

std::vector<Box> edge_boxes(const std::vector<FixedPoint>& ring) {
  std::vector<Box> boxes;
  boxes.reserve(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const FixedPoint a = ring[i];
    const FixedPoint b = ring[(i + 1) % ring.size()];
    boxes.push_back(
        {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), i});
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& p, const Box& q) { return p.x0 < q.x0; });
  return boxes;
}

bool neighbours(std::size_t i, std::size_t j, std::size_t n) {
  const std::size_t gap = i < j ? j - i : i - j;
  return gap == 1 || gap == n - 1;
}

std::pair<std::size_t, std::size_t> ordered(std::size_t i, std::size_t j) {
  return {std::min(i, j), std::max(i, j)};
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_contact(
    const std::vector<FixedPoint>& ring) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (folds_back(ring[i], ring[(i + 1) % n], ring[(i + 2) % n])) {
      return ordered(i, (i + 1) % n);
    }
  }
  const std::vector<Box> boxes = edge_boxes(ring);
  for (std::size_t p = 0; p < boxes.size(); ++p) {
    for (std::size_t q = p + 1; q < boxes.size() && boxes[q].x0 <= boxes[p].x1; ++q) {
      const std::size_t i = boxes[p].edge;
      const std::size_t j = boxes[q].edge;
      if (boxes[q].y0 > boxes[p].y1 || boxes[p].y0 > boxes[q].y1 || neighbours(i, j, n)) continue;
      if (segments_meet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])) {
        return ordered(i, j);
      }
    }
  }
  return std::nullopt;
}

}  // namespace chromvale::regions::detail
