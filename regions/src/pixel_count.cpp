// SPDX-License-Identifier: MIT
// Counting a polygon's pixels in closed form. In one row the region holds the columns
// [c1, c2), [c3, c4), ... of its sorted crossing columns, so the row's count is the sum of
// the crossings with signs - + - + ... by their place in the sorted order. Over a band of
// rows in which the edges keep one left-to-right order, every edge keeps its sign, and its
// share of the count is the sum of its crossing columns over the band: a floor sum, in
// closed form. The bands are the rows between the edges' ends; a band in which two edges
// (of different rings) change places is halved until each part keeps one order, down to
// single rows. An edge keeping its sign across bands is summed once over all of them.
#include "pixel_count.h"

#include <algorithm>
#include <cstddef>

namespace chromvale::regions::detail {
namespace {

class Counter {
 public:
  explicit Counter(const std::vector<Edge>& edges) : edges_(edges), runs_(edges.size()) {}

  // Counts the rows [first, last] crossed by the given edges, which cross all of them.
  void band(std::int64_t first, std::int64_t last, std::vector<std::size_t>& active) {
    if (!order_holds(first, last, active)) {
      const std::int64_t middle = first + (last - first) / 2;
      band(first, middle, active);
      band(middle + 1, last, active);
      return;
    }
    for (std::size_t i = 0; i < active.size(); ++i) {
      add(active[i], first, last + 1, i % 2 == 0 ? -1 : 1);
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

  // Sorts the edges by their crossing at the first row (ties by the last row) and tells
  // whether that order holds at the last row too. Edges are straight, so an order that
  // holds at both ends holds at every row between, and the rounded columns keep it.
  bool order_holds(std::int64_t first, std::int64_t last, std::vector<std::size_t>& active) {
    keys_.clear();
    for (const std::size_t e : active) {
      keys_.push_back({crossing_x(edges_[e], first), crossing_x(edges_[e], last), e});
    }
    std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
      if (a.top < b.top) return true;
      if (b.top < a.top) return false;
      return a.bottom < b.bottom;
    });
    bool holds = true;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      active[i] = keys_[i].edge;
      if (i > 0 && !(keys_[i - 1].bottom <= keys_[i].bottom)) holds = false;
    }
    return holds || first == last;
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

  struct Key {
    ExactX top;
    ExactX bottom;
    std::size_t edge;
  };

  const std::vector<Edge>& edges_;
  std::vector<Run> runs_;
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
