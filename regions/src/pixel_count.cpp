// SPDX-License-Identifier: MIT
// Counting a polygon's pixels in closed form. In one row the region holds the columns
// [c1, c2), [c3, c4), ... of its sorted crossing columns, so the row's count is the sum of
// the crossings with signs - + - + ... by their place in the sorted order. Over a band of
// rows in which the edges keep one left-to-right order, every edge keeps its sign, and its
// share of the count is the sum of its crossing columns over the band: a floor sum, in
// closed form. The bands are the rows between the edges' ends, cut again wherever two
// edges (of different rings) change places; such a place is found by bisection on that
// pair alone. An edge keeping its sign across bands is summed once over all of them.
#include "pixel_count.h"

#include <algorithm>
#include <cstddef>

namespace chromvale::regions::detail {
namespace {

class Counter {
 public:
  explicit Counter(const std::vector<Edge>& edges)
      : edges_(edges), runs_(edges.size()), last_x_(edges.size()) {}

  // Counts the rows [first, last], all crossed by the given edges and no others.
  void band(std::int64_t first, std::int64_t last, std::vector<std::size_t>& active) {
    for (const std::size_t e : active) last_x_[e] = crossing_x(edges_[e], last);
    while (first <= last) {
      sort_at(first, active);
      const std::int64_t end = last_in_order(first, last, active);
      for (std::size_t i = 0; i < active.size(); ++i) {
        add(active[i], first, end + 1, i % 2 == 0 ? -1 : 1);
      }
      first = end + 1;
    }
  }

  std::int64_t total() {
    for (std::size_t e = 0; e < runs_.size(); ++e) flush(e);
    return static_cast<std::int64_t>(total_);
  }

 private:
  // A stretch of rows over which one edge is summed with one sign.
  struct Run {
    std::int64_t first = 0;
    std::int64_t end = 0;
    int sign = 0;  // 0: none pending
  };

  struct Key {
    ExactX first;
    ExactX last;
    std::size_t edge;
  };

  // Orders the edges by their crossing with the row, ties by their crossing with the band's
  // last row: two edges that meet at the row and separate below it keep their order below.
  void sort_at(std::int64_t row, std::vector<std::size_t>& active) {
    keys_.clear();
    for (const std::size_t e : active) keys_.push_back({crossing_x(edges_[e], row), last_x_[e], e});
    std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
      if (a.first < b.first) return true;
      if (b.first < a.first) return false;
      return a.last < b.last;
    });
    for (std::size_t i = 0; i < keys_.size(); ++i) active[i] = keys_[i].edge;
  }

  // The last row up to which the order at first holds. Edges are straight, so an order
  // that holds at two rows holds at every row between; and an order holds at a row when
  // each neighbouring pair does. So only the neighbours found swapped at the last row are
  // looked at, each for the last row before it swaps.
  std::int64_t last_in_order(std::int64_t first, std::int64_t last,
                             const std::vector<std::size_t>& active) const {
    std::int64_t end = last;
    for (std::size_t i = 1; i < active.size(); ++i) {
      const std::size_t a = active[i - 1];
      const std::size_t b = active[i];
      if (last_x_[b] < last_x_[a]) end = last_before_swap(a, b, first, end);
    }
    return end;
  }

  // The last row in [lo, hi] at which a still crosses at or left of b, which it does at lo.
  std::int64_t last_before_swap(std::size_t a, std::size_t b, std::int64_t lo,
                                std::int64_t hi) const {
    const auto in_order = [&](std::int64_t row) {
      return crossing_x(edges_[a], row) <= crossing_x(edges_[b], row);
    };
    if (in_order(hi)) return hi;
    while (hi - lo > 1) {
      const std::int64_t middle = lo + (hi - lo) / 2;
      (in_order(middle) ? lo : hi) = middle;
    }
    return lo;
  }

  void add(std::size_t e, std::int64_t first, std::int64_t end, int sign) {
    Run& run = runs_[e];
    if (run.sign == sign && run.end == first) {
      run.end = end;
      return;
    }
    flush(e);
    run = {first, end, sign};
  }

  void flush(std::size_t e) {
    Run& run = runs_[e];
    if (run.sign != 0) total_ += run.sign * column_sum(edges_[e], run.first, run.end);
    run.sign = 0;
  }

  const std::vector<Edge>& edges_;
  std::vector<Run> runs_;
  std::vector<ExactX> last_x_;  // each edge's crossing with the current band's last row
  std::vector<Key> keys_;
  Wide total_ = 0;
};

// The rows at which the set of crossing edges changes, in order.
std::vector<std::int64_t> band_ends(const std::vector<Edge>& edges) {
  std::vector<std::int64_t> ends;
  ends.reserve(2 * edges.size());
  for (const Edge& e : edges) {
    ends.push_back(e.first_row);
    ends.push_back(e.end_row);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

}  // namespace

std::int64_t count_pixels(const std::vector<Edge>& edges) {
  std::vector<std::size_t> by_start(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) by_start[e] = e;
  std::sort(by_start.begin(), by_start.end(),
            [&](std::size_t a, std::size_t b) { return edges[a].first_row < edges[b].first_row; });
  const std::vector<std::int64_t> ends = band_ends(edges);
  Counter counter(edges);
  std::vector<std::size_t> active;
  std::size_t next = 0;
  for (std::size_t b = 0; b + 1 < ends.size(); ++b) {
    const std::int64_t first = ends[b];
    std::erase_if(active, [&](std::size_t e) { return edges[e].end_row <= first; });
    while (next < by_start.size() && edges[by_start[next]].first_row <= first) {
      active.push_back(by_start[next++]);
    }
    if (!active.empty()) counter.band(first, ends[b + 1] - 1, active);
  }
  return counter.total();
}

}  // namespace chromvale::regions::detail
