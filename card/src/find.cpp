// SPDX-License-Identifier: MIT
// Finding the card, on OpenCV's image functions; the only file of the project that sees
// OpenCV.
//
// 1. The picture is reduced by a whole factor to at most FindOptions::search_side pixels
//    on its long side, and halved again into a few levels. On each level a pixel belongs
//    to a bright blob when it is brighter than its neighbourhood's darkest by a third (and
//    again, by two thirds) of the neighbourhood's range: the card's dark frame and the gaps between
//    its patches make each patch such a blob, at the level where its size fits the neighbourhood.
// 2. Blobs whose outline is a convex quadrilateral are the squares; a square repeated on
//    several levels is kept once.
// 3. Squares of like size that lie one pitch apart (or two, over a hidden patch) along
//    each other's sides are linked,
//    and each group of linked squares gets lattice coordinates by walking its links.
// 4. Every 6 × 4 (or 4 × 6) window of a group's lattice that holds enough squares is a
//    candidate card: its cells are placed by a homography, their colours sampled, and the
//    card's orientation read from its grey row (the row of six patches of one chromaticity,
//    however cast, whose lightness falls from white to black). A window whose grey row is
//    no more neutral than its other rows, or whose colours a correction cannot take to the
//    card's, is not the card: a tiled floor, a grid of sample squares.
// 5. At full size each patch is found again around its place, the homography refitted on
//    those centres, and each patch's middle measured. A patch is hidden when its middle is
//    not of one colour, or the dark gaps around it are not dark (a leaf lying over it).
//    A patch's colour is never judged against the others': a patch far off a correction
//    is shown as it is, not dropped, since that is what the correction does to it.
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "chromvale/card.h"

namespace chromvale::card {
namespace {

using colour::Rgb;

// Squares a group needs before its lattice is worth placing a card on.
constexpr int kMinSquares = 8;
// Visible patches needed for a card.
constexpr int kMinVisible = kPatches - kMostHidden;
// The neighbourhood of the blob threshold, in pixels of each level.
constexpr int kNeighbourhood = 13;

struct Quad {
  std::array<cv::Point2d, 4> corner;  // in picture coordinates
  cv::Point2d centre;
  double area = 0;
  cv::Point2d a, b;  // the mean vectors of its two pairs of opposite sides
  int level = 0;     // the level it was found on: 0 the finest
};

double cross(const cv::Point2d& u, const cv::Point2d& v) {
  return u.x * v.y - u.y * v.x;
}
double length(const cv::Point2d& v) {
  return std::hypot(v.x, v.y);
}

// A point a homography can put anywhere, even at infinity: one that can be a place in a
// picture (and be turned into pixel indices).
bool plausible(const cv::Point2d& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) < 1e7 && std::abs(p.y) < 1e7;
}

const std::array<double, 256>& linear_levels() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) {
      t[static_cast<std::size_t>(v)] = colour::srgb_to_linear(v / 255.0);
    }
    return t;
  }();
  return table;
}

// The squares among one level's bright blobs, in picture coordinates (scale: picture
// pixels per pixel of the level).
void level_squares(const cv::Mat& grey, double scale, int level, std::vector<Quad>& out) {
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kNeighbourhood, kNeighbourhood));
  cv::Mat low;
  cv::Mat high;
  cv::erode(grey, low, kernel);
  cv::dilate(grey, high, kernel);
  cv::Mat range = high - low;
  const cv::Mat contrasty = range >= 24;
  // A third of the range up from the darkest finds the dark patches; two thirds part the
  // brighter ones from a leaf or a hand that touches them.
  std::vector<std::vector<cv::Point>> contours;
  for (const double share : {1.0 / 3.0, 2.0 / 3.0}) {
    cv::Mat threshold;
    cv::addWeighted(low, 1.0, range, share, 0.0, threshold);
    const cv::Mat mask = (grey > threshold) & contrasty;
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(mask, found, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    contours.insert(contours.end(), found.begin(), found.end());
  }
  const double largest = static_cast<double>(grey.total()) / kPatches;
  std::vector<cv::Point> approx;
  for (const std::vector<cv::Point>& contour : contours) {
    if (contour.size() < 4) continue;
    const double area = std::abs(cv::contourArea(contour));
    if (area < 9 || area > largest) continue;
    cv::approxPolyDP(contour, approx, 0.07 * cv::arcLength(contour, true), true);
    if (approx.size() != 4 || !cv::isContourConvex(approx)) continue;
    const double quad_area = std::abs(cv::contourArea(approx));
    // A small outline runs past the corners that the polygon cuts.
    if (area < 0.8 * quad_area || area > 1.5 * quad_area) continue;
    std::array<cv::Point2d, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = cv::Point2d(approx[i].x, approx[i].y);
    std::array<double, 4> side{};
    bool square = true;
    for (int i = 0; i < 4; ++i) {
      const cv::Point2d e = p[(i + 1) % 4] - p[i];
      const cv::Point2d f = p[(i + 2) % 4] - p[(i + 1) % 4];
      side[i] = length(e);
      const double cosine = e.dot(f) / std::max(side[i] * length(f), 1e-9);
      if (std::abs(cosine) > 0.5) square = false;
    }
    const auto ratio = [](double x, double y) {
      return std::max(x, y) / std::max(std::min(x, y), 1e-9);
    };
    if (!square || ratio(side[0], side[2]) > 1.6 || ratio(side[1], side[3]) > 1.6 ||
        ratio(side[0] + side[2], side[1] + side[3]) > 2.2) {
      continue;
    }
    const cv::Moments m = cv::moments(contour);
    if (m.m00 <= 0) continue;
    const cv::Point2d centroid(m.m10 / m.m00, m.m01 / m.m00);
    // The outline runs through the centres of the blob's edge pixels, half a pixel inside
    // its edge.
    const double grow = 1.0 + 2.0 / std::max(side[0] + side[1] + side[2] + side[3], 4.0);
    Quad q;
    for (int i = 0; i < 4; ++i) {
      const cv::Point2d c = centroid + (p[i] - centroid) * grow;
      q.corner[i] = (c + cv::Point2d(0.5, 0.5)) * scale;
    }
    q.centre = (centroid + cv::Point2d(0.5, 0.5)) * scale;
    q.a = ((q.corner[1] - q.corner[0]) + (q.corner[2] - q.corner[3])) * 0.5;
    q.b = ((q.corner[3] - q.corner[0]) + (q.corner[2] - q.corner[1])) * 0.5;
    q.area = std::abs(cross(q.a, q.b));
    q.level = level;
    out.push_back(q);
  }
}

bool inside(const Quad& q, const cv::Point2d& p) {
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const double c = cross(q.corner[(i + 1) % 4] - q.corner[i], p - q.corner[i]);
    if (c == 0) continue;
    if (sign == 0) sign = c;
    if ((c > 0) != (sign > 0)) return false;
  }
  return true;
}

// One of each square found on several levels: the one of the finest level, whose outline
// is the most exact, of those of like size around the same centre. A blob of two patches
// run together on a coarse level, or the hole of a patch's ring, is of another size and
// stays beside the patches it covers, linked to none.
std::vector<Quad> distinct(std::vector<Quad> quads) {
  std::sort(quads.begin(), quads.end(), [](const Quad& x, const Quad& y) {
    return x.level != y.level ? x.level < y.level : x.area > y.area;
  });
  std::vector<Quad> kept;
  for (const Quad& q : quads) {
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const Quad& k) {
      const double ratio = q.area / k.area;
      return ratio >= 0.6 && ratio <= 1 / 0.6 && inside(k, q.centre);
    });
    if (!repeat) kept.push_back(q);
  }
  return kept;
}

// Where d lies in the square's own side vectors: d = s a + t b.
cv::Point2d in_sides(const Quad& q, const cv::Point2d& d) {
  const double det = cross(q.a, q.b);
  return {cross(d, q.b) / det, cross(q.a, d) / det};
}

// Steps of the lattice along a side, in lengths of that side: one pitch (a patch and a
// gap), or two (over a hidden patch). A small patch's blob takes in the soft edge around
// it, and so measures nearly a pitch.
bool one_or_two_pitches(double s) {
  return (s >= 0.9 && s <= 1.75) || (s >= 2.1 && s <= 3.4);
}
int pitches(double s) {
  return std::abs(s) > 1.9 ? 2 : 1;
}

// j lies one or two pitches from i along one of i's sides.
bool next_along(const Quad& i, const Quad& j) {
  const double ratio = j.area / i.area;
  if (ratio < 0.4 || ratio > 2.5) return false;
  const cv::Point2d st = in_sides(i, j.centre - i.centre);
  const double s = std::abs(st.x);
  const double t = std::abs(st.y);
  return (one_or_two_pitches(s) && t <= 0.3 * pitches(s)) ||
         (one_or_two_pitches(t) && s <= 0.3 * pitches(t));
}

struct Lattice {
  std::vector<int> members;     // squares
  std::vector<cv::Point> cell;  // each member's lattice cell
};

// The squares' groups, each with lattice cells from a walk over its links: a square's
// step to a linked one is read in the side vectors of the square it is reached from,
// turned to agree with the walk's own.
std::vector<Lattice> lattices(const std::vector<Quad>& quads) {
  const int n = static_cast<int>(quads.size());
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) {
    return quads[static_cast<std::size_t>(x)].centre.x <
           quads[static_cast<std::size_t>(y)].centre.x;
  });
  std::vector<std::vector<int>> links(static_cast<std::size_t>(n));
  for (int oi = 0; oi < n; ++oi) {
    const Quad& qi = quads[static_cast<std::size_t>(order[static_cast<std::size_t>(oi)])];
    const double reach = 3.4 * 1.6 * std::max(length(qi.a), length(qi.b));
    for (int oj = oi + 1; oj < n; ++oj) {
      const Quad& qj = quads[static_cast<std::size_t>(order[static_cast<std::size_t>(oj)])];
      if (qj.centre.x - qi.centre.x > reach) break;
      if (std::abs(qj.centre.y - qi.centre.y) > reach) continue;
      if (next_along(qi, qj) && next_along(qj, qi)) {
        links[static_cast<std::size_t>(order[static_cast<std::size_t>(oi)])].push_back(
            order[static_cast<std::size_t>(oj)]);
        links[static_cast<std::size_t>(order[static_cast<std::size_t>(oj)])].push_back(
            order[static_cast<std::size_t>(oi)]);
      }
    }
  }
  std::vector<Lattice> out;
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  struct Frame {
    cv::Point cell;
    cv::Point2d a, b;
  };
  std::vector<Frame> frame(static_cast<std::size_t>(n));
  std::vector<int> seeds;
  for (int i = 0; i < n; ++i) {
    if (!links[static_cast<std::size_t>(i)].empty()) seeds.push_back(i);
  }
  // Each walk places its seed for good, so the squares left over get fewer each time.
  for (std::size_t next = 0; next < seeds.size(); ++next) {
    const int seed = seeds[next];
    if (seen[static_cast<std::size_t>(seed)]) continue;
    Lattice lattice;
    std::vector<cv::Point> taken;
    std::vector<int> queue = {seed};
    seen[static_cast<std::size_t>(seed)] = 1;
    frame[static_cast<std::size_t>(seed)] = {cv::Point(0, 0),
                                             quads[static_cast<std::size_t>(seed)].a,
                                             quads[static_cast<std::size_t>(seed)].b};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int u = queue[head];
      const Frame& fu = frame[static_cast<std::size_t>(u)];
      if (std::find(taken.begin(), taken.end(), fu.cell) != taken.end()) {
        // Its cell is another square's: the walk came round to it by a path that does not
        // agree (a card lying on a floor of tiles of its own pitch). It starts a group of
        // its own later, with the squares that the walk reaches only through it.
        seen[static_cast<std::size_t>(u)] = 0;
        continue;
      }
      taken.push_back(fu.cell);
      lattice.members.push_back(u);
      lattice.cell.push_back(fu.cell);
      const double det = cross(fu.a, fu.b);
      for (const int v : links[static_cast<std::size_t>(u)]) {
        if (seen[static_cast<std::size_t>(v)]) continue;
        const cv::Point2d d =
            quads[static_cast<std::size_t>(v)].centre - quads[static_cast<std::size_t>(u)].centre;
        const double s = cross(d, fu.b) / det;
        const double t = cross(fu.a, d) / det;
        const cv::Point step = std::abs(s) > std::abs(t)
                                   ? cv::Point(s > 0 ? pitches(s) : -pitches(s), 0)
                                   : cv::Point(0, t > 0 ? pitches(t) : -pitches(t));
        // v's sides turned to match u's: the one most along u's a, then the other.
        const Quad& qv = quads[static_cast<std::size_t>(v)];
        const std::array<cv::Point2d, 4> options = {qv.a, -qv.a, qv.b, -qv.b};
        int best_a = 0;
        for (int k = 1; k < 4; ++k) {
          if (options[static_cast<std::size_t>(k)].dot(fu.a) >
              options[static_cast<std::size_t>(best_a)].dot(fu.a))
            best_a = k;
        }
        const int other = best_a < 2 ? 2 : 0;
        const cv::Point2d b = options[static_cast<std::size_t>(other)].dot(fu.b) >= 0
                                  ? options[static_cast<std::size_t>(other)]
                                  : options[static_cast<std::size_t>(other + 1)];
        seen[static_cast<std::size_t>(v)] = 1;
        frame[static_cast<std::size_t>(v)] = {fu.cell + step,
                                              options[static_cast<std::size_t>(best_a)], b};
        queue.push_back(v);
      }
    }
    if (static_cast<int>(lattice.members.size()) >= kMinSquares) out.push_back(std::move(lattice));
    // From the first seed again: a square this walk gave up may lie before this seed.
    next = static_cast<std::size_t>(-1);
  }
  return out;
}

// Sums of pixels (blue, green, red bytes) for their mean colour in linear light and the
// spread of their grey levels.
struct PixelSums {
  Rgb linear{};
  double luma = 0;
  double luma_squared = 0;
  int pixels = 0;

  void add(const std::uint8_t* p) {
    const std::array<double, 256>& lin = linear_levels();
    linear[0] += lin[p[2]];
    linear[1] += lin[p[1]];
    linear[2] += lin[p[0]];
    const double l = 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    luma += l;
    luma_squared += l * l;
    ++pixels;
  }
  [[nodiscard]] Rgb mean() const {
    return pixels ? Rgb{linear[0] / pixels, linear[1] / pixels, linear[2] / pixels} : Rgb{};
  }
  [[nodiscard]] double spread() const {
    if (pixels == 0) return 0;
    const double m = luma / pixels;
    return std::sqrt(std::max(0.0, luma_squared / pixels - m * m));
  }
};

// The mean colour, in linear light, and the spread of the grey levels of the pixels of a
// small box of the reduced copy.
struct Sample {
  Rgb linear{};
  double luma_spread = 0;
};

Sample sample_box(const cv::Mat& bgr, cv::Point2d at_picture, double factor, double half) {
  Sample s;
  if (!plausible(at_picture)) return s;
  const cv::Point2d at = at_picture / factor - cv::Point2d(0.5, 0.5);
  const int r = std::max(1, static_cast<int>(std::lround(half)));
  const int cx = static_cast<int>(std::lround(at.x));
  const int cy = static_cast<int>(std::lround(at.y));
  const int x0 = std::max(0, cx - r), x1 = std::min(bgr.cols - 1, cx + r);
  const int y0 = std::max(0, cy - r), y1 = std::min(bgr.rows - 1, cy + r);
  if (x0 > x1 || y0 > y1) return s;
  PixelSums sums;
  for (int y = y0; y <= y1; ++y) {
    const std::uint8_t* p = bgr.ptr<std::uint8_t>(y) + 3 * x0;
    for (int x = x0; x <= x1; ++x, p += 3) sums.add(p);
  }
  s.linear = sums.mean();
  s.luma_spread = sums.spread();
  return s;
}

cv::Point2d map_point(const cv::Matx33d& h, double u, double v) {
  const cv::Vec3d p = h * cv::Vec3d(u, v, 1);
  return {p[0] / p[2], p[1] / p[2]};
}

// The card's grid under h lies in front of the camera, all of it: every corner of every
// cell a plausible point on one side of the horizon, the grid's outline convex. Nothing
// later then maps a place of the card to infinity.
bool well_formed(const cv::Matx33d& h) {
  double sign = 0;
  for (int v = 0; v <= kRows; ++v) {
    for (int u = 0; u <= kColumns; ++u) {
      const cv::Vec3d p = h * cv::Vec3d(u, v, 1);
      if (!(std::abs(p[2]) > 1e-12) || (sign != 0 && (p[2] > 0) != (sign > 0))) return false;
      sign = p[2];
      if (!plausible({p[0] / p[2], p[1] / p[2]})) return false;
    }
  }
  const std::array<cv::Point2d, 4> q = {map_point(h, 0, 0), map_point(h, kColumns, 0),
                                        map_point(h, kColumns, kRows), map_point(h, 0, kRows)};
  double turn = 0;
  for (int i = 0; i < 4; ++i) {
    const double c =
        cross(q[static_cast<std::size_t>((i + 1) % 4)] - q[static_cast<std::size_t>(i)],
              q[static_cast<std::size_t>((i + 2) % 4)] - q[static_cast<std::size_t>((i + 1) % 4)]);
    if (c == 0 || (turn != 0 && (c > 0) != (turn > 0))) return false;
    turn = c;
  }
  return true;
}

double luminance(const Rgb& linear) {
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

// How far a row's patches are from one chromaticity: the mean distance of their (r, g)
// chromaticities from the row's mean.
double chromatic_spread(const std::vector<Rgb>& row) {
  std::vector<cv::Point2d> c;
  cv::Point2d mean(0, 0);
  for (const Rgb& x : row) {
    const double sum = std::max(x[0] + x[1] + x[2], 1e-6);
    c.emplace_back(x[0] / sum, x[1] / sum);
    mean += c.back() / static_cast<double>(row.size());
  }
  double spread = 0;
  for (const cv::Point2d& p : c) spread += length(p - mean) / static_cast<double>(row.size());
  return spread;
}

Rgb encoded(const Rgb& linear) {
  return {colour::linear_to_srgb(std::clamp(linear[0], 0.0, 1.0)),
          colour::linear_to_srgb(std::clamp(linear[1], 0.0, 1.0)),
          colour::linear_to_srgb(std::clamp(linear[2], 0.0, 1.0))};
}

// A card placed on a window of a lattice: card coordinates (u along the rows 0 .. 6, v
// down the columns 0 .. 4, patch centres at half steps) to the picture, and how well its
// colours agree with the card's.
struct Placement {
  cv::Matx33d to_picture;
  double agreement = 1e9;  // the median CIEDE2000 after an affine fit: lower is better
};

// The colours of a window's 24 cells, w cells a row, row by row.
std::array<Sample, kPatches> sample_window(const cv::Mat& bgr, double factor, const cv::Matx33d& h,
                                           int w) {
  std::array<Sample, kPatches> s;
  for (int i = 0; i < kPatches; ++i) {
    const int x = i % w;
    const int y = i / w;
    const cv::Point2d centre = map_point(h, x + 0.5, y + 0.5);
    const double pitch =
        length(map_point(h, x + 1.0, y + 0.5) - map_point(h, x + 0.0, y + 0.5)) / factor;
    s[static_cast<std::size_t>(i)] = sample_box(bgr, centre, factor, 0.18 * pitch);
  }
  return s;
}

// How much the card's bottom row under an orientation looks like its greys: the chromatic
// spread of its patches, whose lightness must fall from white to black. Up to two of them
// may be hidden (a leaf over them is neither grey nor in the order), at a small cost each;
// huge when no such reading exists.
double grey_row_score(const std::array<Sample, kPatches>& s) {
  double best = 1e9;
  for (unsigned dropped = 0; dropped < (1u << kColumns); ++dropped) {
    const int count = std::popcount(dropped);
    if (count > 2) continue;
    std::vector<Rgb> kept;
    std::vector<double> light;
    for (int c = 0; c < kColumns; ++c) {
      if ((dropped >> c) & 1u) continue;
      kept.push_back(s[static_cast<std::size_t>(3 * kColumns + c)].linear);
      light.push_back(luminance(kept.back()));
    }
    bool falls = light.front() > 2.5 * light.back();
    for (std::size_t k = 1; k < light.size() && falls; ++k) falls = light[k] < light[k - 1];
    if (falls) best = std::min(best, chromatic_spread(kept) + 0.004 * count);
  }
  return best;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The CIEDE2000 differences of the sampled colours from the card's after the affine fit
// of the one to the other.
std::vector<double> fitted_differences(const std::array<Rgb, kPatches>& linear,
                                       const std::array<bool, kPatches>& use) {
  Found f;
  for (int i = 0; i < kPatches; ++i) {
    f.patches[static_cast<std::size_t>(i)].visible = use[static_cast<std::size_t>(i)];
    f.patches[static_cast<std::size_t>(i)].mean = encoded(linear[static_cast<std::size_t>(i)]);
  }
  std::vector<double> out;
  try {
    const Differences d = differences(f, fit_correction(f, Model::Affine));
    for (const auto& p : d.patches) {
      if (p) out.push_back(p->after);
    }
  } catch (const std::invalid_argument&) {
  }
  return out;
}

// The card's orientations on a window of dims (6, 4) or (4, 6): card coordinates to the
// window's.
std::vector<cv::Matx33d> orientations(bool upright_window) {
  std::vector<cv::Matx33d> out;
  for (int flip_columns = 0; flip_columns < 2; ++flip_columns) {
    for (int flip_rows = 0; flip_rows < 2; ++flip_rows) {
      // x along the card's rows (u), y down its columns (v), each maybe reversed.
      const cv::Matx33d u_axis =
          flip_columns ? cv::Matx33d(-1, 0, 6, 0, 1, 0, 0, 0, 1) : cv::Matx33d::eye();
      const cv::Matx33d v_axis =
          flip_rows ? cv::Matx33d(1, 0, 0, 0, -1, 4, 0, 0, 1) : cv::Matx33d::eye();
      const cv::Matx33d swap =
          upright_window ? cv::Matx33d::eye() : cv::Matx33d(0, 1, 0, 1, 0, 0, 0, 0, 1);
      out.push_back(swap * u_axis * v_axis);
    }
  }
  return out;
}

struct Verdict {
  std::optional<Placement> placement;
  bool grid_found = false;  // a window of the card's shape held enough squares
};

Verdict place_card(const std::vector<Quad>& quads, const std::vector<Lattice>& groups,
                   const cv::Mat& bgr, double factor) {
  Verdict verdict;
  for (const Lattice& g : groups) {
    cv::Point lo(1 << 30, 1 << 30), hi(-(1 << 30), -(1 << 30));
    for (const cv::Point& c : g.cell) {
      lo.x = std::min(lo.x, c.x), lo.y = std::min(lo.y, c.y);
      hi.x = std::max(hi.x, c.x), hi.y = std::max(hi.y, c.y);
    }
    // Each square's own colour, for a quick look at a window before placing a card on it:
    // the card's patches are of many colours, a floor's tiles of one.
    std::vector<cv::Point2d> chromaticity;
    for (const int m : g.members) {
      const Quad& q = quads[static_cast<std::size_t>(m)];
      const Rgb c = sample_box(bgr, q.centre, factor, 0.25 * std::sqrt(q.area) / factor).linear;
      const double sum = std::max(c[0] + c[1] + c[2], 1e-6);
      chromaticity.emplace_back(c[0] / sum, c[1] / sum);
    }
    for (const bool upright : {true, false}) {
      const int w = upright ? kColumns : kRows;
      const int h = upright ? kRows : kColumns;
      for (int oy = lo.y - h + 1; oy <= hi.y; ++oy) {
        for (int ox = lo.x - w + 1; ox <= hi.x; ++ox) {
          std::vector<cv::Point2d> from;
          std::vector<cv::Point2d> to;
          cv::Point2d mean_chromaticity(0, 0);
          for (std::size_t k = 0; k < g.cell.size(); ++k) {
            const cv::Point c = g.cell[k] - cv::Point(ox, oy);
            if (c.x < 0 || c.y < 0 || c.x >= w || c.y >= h) continue;
            from.emplace_back(c.x + 0.5, c.y + 0.5);
            to.push_back(quads[static_cast<std::size_t>(g.members[k])].centre);
            mean_chromaticity += chromaticity[k];
          }
          if (static_cast<int>(from.size()) < kMinSquares) continue;
          verdict.grid_found = true;
          mean_chromaticity /= static_cast<double>(from.size());
          double variety = 0;
          for (std::size_t k = 0; k < g.cell.size(); ++k) {
            const cv::Point c = g.cell[k] - cv::Point(ox, oy);
            if (c.x < 0 || c.y < 0 || c.x >= w || c.y >= h) continue;
            variety +=
                length(chromaticity[k] - mean_chromaticity) / static_cast<double>(from.size());
          }
          if (variety < 0.02) continue;
          const double side = std::sqrt(quads[static_cast<std::size_t>(g.members[0])].area);
          cv::Mat hm = cv::findHomography(from, to, 0);
          if (!hm.empty()) {
            // A square misplaced in the lattice pulls a least-squares fit away from the rest.
            const cv::Matx33d fit(hm);
            double worst = 0;
            for (std::size_t k = 0; k < from.size(); ++k) {
              worst = std::max(worst, length(map_point(fit, from[k].x, from[k].y) - to[k]));
            }
            if (worst > 0.2 * side) hm = cv::findHomography(from, to, cv::RANSAC, 0.2 * side);
          }
          if (hm.empty()) continue;
          const cv::Matx33d window_to_picture(hm);
          // The window's cells sampled once; each orientation of the card reads them in
          // its own order.
          const std::array<Sample, kPatches> cells =
              sample_window(bgr, factor, window_to_picture, w);
          double best_grey = 1e9;
          cv::Matx33d best;
          std::array<Sample, kPatches> best_samples{};
          for (const cv::Matx33d& o : orientations(upright)) {
            std::array<Sample, kPatches> s;
            for (int i = 0; i < kPatches; ++i) {
              const cv::Point2d at = map_point(o, i % kColumns + 0.5, i / kColumns + 0.5);
              s[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(
                  static_cast<int>(at.y) * w + static_cast<int>(at.x))];
            }
            const double score = grey_row_score(s);
            if (score < best_grey)
              best_grey = score, best = window_to_picture * o, best_samples = s;
          }
          if (best_grey >= 1e9 || !well_formed(best)) continue;
          std::vector<double> others;
          for (int r = 0; r < kRows - 1; ++r) {
            std::vector<Rgb> row;
            for (int c = 0; c < kColumns; ++c) {
              row.push_back(best_samples[static_cast<std::size_t>(r * kColumns + c)].linear);
            }
            others.push_back(chromatic_spread(row));
          }
          if (best_grey > 0.5 * median(others)) continue;
          std::array<Rgb, kPatches> linear;
          std::array<bool, kPatches> use;
          for (int i = 0; i < kPatches; ++i) {
            linear[static_cast<std::size_t>(i)] = best_samples[static_cast<std::size_t>(i)].linear;
            use[static_cast<std::size_t>(i)] = true;
          }
          const std::vector<double> d = fitted_differences(linear, use);
          const double agreement = median(d);
          if (d.empty() || agreement > 8) continue;
          if (!verdict.placement || agreement < verdict.placement->agreement) {
            verdict.placement = Placement{best, agreement};
          }
        }
      }
    }
  }
  return verdict;
}

cv::Point2d polygon_centroid(const std::array<cv::Point2d, 4>& q) {
  double area = 0;
  cv::Point2d c(0, 0);
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d& p = q[static_cast<std::size_t>(i)];
    const cv::Point2d& n = q[static_cast<std::size_t>((i + 1) % 4)];
    const double a = cross(p, n);
    area += a;
    c += (p + n) * a;
  }
  return area == 0 ? (q[0] + q[2]) * 0.5 : c / (3 * area);
}

// Full size: each patch found again around its place, its centre the centroid of the
// bright blob there. Returns the homography refitted on those centres, and the patches'
// side as a share of the pitch.
struct Refined {
  cv::Matx33d to_picture;
  double side = 0.8;
};

Refined refine(const cv::Mat& full, const cv::Matx33d& h) {
  std::vector<cv::Point2d> from;
  std::vector<cv::Point2d> to;
  std::vector<double> sides;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      std::vector<cv::Point2f> cell;
      for (const auto& [u, v] : {std::pair{c - 0.1, r - 0.1}, std::pair{c + 1.1, r - 0.1},
                                 std::pair{c + 1.1, r + 1.1}, std::pair{c - 0.1, r + 1.1}}) {
        const cv::Point2d p = map_point(h, u, v);
        cell.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
      }
      const cv::Rect box = cv::boundingRect(cell) & cv::Rect(0, 0, full.cols, full.rows);
      if (box.width < 8 || box.height < 8) continue;
      cv::Mat grey;
      cv::cvtColor(full(box), grey, cv::COLOR_BGR2GRAY);
      const cv::Point2d centre = map_point(h, c + 0.5, r + 0.5);
      const cv::Point at(static_cast<int>(centre.x) - box.x, static_cast<int>(centre.y) - box.y);
      if (!cv::Rect(0, 0, grey.cols, grey.rows).contains(at)) continue;
      // The patch's level at its middle, the frame's as the darkest twentieth of the box.
      std::array<int, 256> histogram{};
      for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* p = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) ++histogram[p[x]];
      }
      int dark = 0;
      for (int seen = 0; dark < 255 && seen + histogram[static_cast<std::size_t>(dark)] <
                                           static_cast<int>(grey.total() / 20);
           ++dark) {
        seen += histogram[static_cast<std::size_t>(dark)];
      }
      const int patch = grey.at<std::uint8_t>(at);
      if (patch - dark < 20) continue;
      cv::Mat blob = grey > (patch + dark) / 2;
      cv::Mat labels, stats, centroids;
      cv::connectedComponentsWithStats(blob, labels, stats, centroids, 8, CV_32S);
      const int label = labels.at<int>(at);
      if (label == 0) continue;
      const int bx = stats.at<int>(label, cv::CC_STAT_LEFT);
      const int by = stats.at<int>(label, cv::CC_STAT_TOP);
      const int bw = stats.at<int>(label, cv::CC_STAT_WIDTH);
      const int bh = stats.at<int>(label, cv::CC_STAT_HEIGHT);
      if (bx == 0 || by == 0 || bx + bw >= grey.cols || by + bh >= grey.rows) continue;
      const cv::Point2d du = map_point(h, c + 1.0, r + 0.5) - map_point(h, c + 0.0, r + 0.5);
      const cv::Point2d dv = map_point(h, c + 0.5, r + 1.0) - map_point(h, c + 0.5, r + 0.0);
      const double cell_area = std::abs(cross(du, dv));
      const double area = stats.at<int>(label, cv::CC_STAT_AREA);
      if (area < 0.3 * cell_area || area > 1.0 * cell_area) continue;
      from.emplace_back(c + 0.5, r + 0.5);
      to.emplace_back(box.x + centroids.at<double>(label, 0) + 0.5,
                      box.y + centroids.at<double>(label, 1) + 0.5);
      sides.push_back(std::sqrt(area / cell_area));
    }
  }
  Refined out{h, sides.empty() ? 0.8 : median(sides)};
  if (from.size() < 8) return out;
  // A blob's centroid is the middle of its area, which a slant moves off the picture of
  // the patch's centre, toward the patch's nearer side: each centroid is taken back by the
  // shift the last fit predicts for a patch of that side, and the fit made again.
  std::vector<cv::Point2d> centres = to;
  for (int round = 0; round < 3; ++round) {
    const cv::Mat hm = cv::findHomography(from, centres, 0);
    if (hm.empty() || !well_formed(cv::Matx33d(hm))) break;
    out.to_picture = cv::Matx33d(hm);
    const double s = 0.5 * out.side;
    for (std::size_t k = 0; k < from.size(); ++k) {
      std::array<cv::Point2d, 4> q;
      const std::array<std::pair<double, double>, 4> corners = {std::pair{-s, -s}, std::pair{s, -s},
                                                                std::pair{s, s}, std::pair{-s, s}};
      for (int i = 0; i < 4; ++i) {
        q[static_cast<std::size_t>(i)] =
            map_point(out.to_picture, from[k].x + corners[static_cast<std::size_t>(i)].first,
                      from[k].y + corners[static_cast<std::size_t>(i)].second);
      }
      centres[k] = to[k] - (polygon_centroid(q) - map_point(out.to_picture, from[k].x, from[k].y));
    }
  }
  return out;
}

struct Measured {
  Rgb linear{};
  double luma_spread = 0;
  int pixels = 0;
  // The grey levels on the gaps around the patch: left, right, top, bottom, and again.
  std::vector<double> gap_luma;
};

double luma_at(const cv::Mat& full, const cv::Point2d& p) {
  const int x = std::clamp(static_cast<int>(p.x), 0, full.cols - 1);
  const int y = std::clamp(static_cast<int>(p.y), 0, full.rows - 1);
  const std::uint8_t* q = full.ptr<std::uint8_t>(y) + 3 * x;
  return 0.299 * q[2] + 0.587 * q[1] + 0.114 * q[0];
}

// The pixels of the middle of patch (c, r), whose centres lie within half of `half` of
// the patch's centre in card coordinates, and the gap samples around it.
Measured measure_patch(const cv::Mat& full, const cv::Matx33d& h, const cv::Matx33d& inverse, int c,
                       int r, double half) {
  Measured m;
  std::vector<cv::Point2f> box;
  for (const auto& [du, dv] : {std::pair{-half, -half}, std::pair{half, -half},
                               std::pair{half, half}, std::pair{-half, half}}) {
    const cv::Point2d p = map_point(h, c + 0.5 + du, r + 0.5 + dv);
    box.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  }
  const cv::Rect bounds = cv::boundingRect(box) & cv::Rect(0, 0, full.cols, full.rows);
  PixelSums sums;
  for (int y = bounds.y; y < bounds.y + bounds.height; ++y) {
    const std::uint8_t* p = full.ptr<std::uint8_t>(y) + 3 * bounds.x;
    for (int x = bounds.x; x < bounds.x + bounds.width; ++x, p += 3) {
      const cv::Point2d uv = map_point(inverse, x + 0.5, y + 0.5);
      if (std::abs(uv.x - (c + 0.5)) <= half && std::abs(uv.y - (r + 0.5)) <= half) sums.add(p);
    }
  }
  m.linear = sums.mean();
  m.luma_spread = sums.spread();
  m.pixels = sums.pixels;
  for (double t = 0.2; t <= 0.81; t += 0.15) {
    m.gap_luma.push_back(luma_at(full, map_point(h, c + 0.0, r + t)));
    m.gap_luma.push_back(luma_at(full, map_point(h, c + 1.0, r + t)));
    m.gap_luma.push_back(luma_at(full, map_point(h, c + t, r + 0.0)));
    m.gap_luma.push_back(luma_at(full, map_point(h, c + t, r + 1.0)));
  }
  return m;
}

Found measure_card(const cv::Mat& full, const Refined& refined) {
  const cv::Matx33d& h = refined.to_picture;
  const cv::Matx33d inverse = h.inv();
  // The middle 60% of each patch's side: clear of its edges and of a small misplacement.
  const double half = 0.3 * std::clamp(refined.side, 0.5, 0.95);
  std::array<Measured, kPatches> m;
  std::vector<double> all_gaps;
  std::vector<double> spreads;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      Measured& x = m[static_cast<std::size_t>(r * kColumns + c)];
      x = measure_patch(full, h, inverse, c, r, half);
      all_gaps.insert(all_gaps.end(), x.gap_luma.begin(), x.gap_luma.end());
      if (x.pixels > 0) spreads.push_back(x.luma_spread);
    }
  }
  const double frame = median(all_gaps);
  const double usual_spread = median(spreads);
  Found f;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const int i = r * kColumns + c;
      Patch& p = f.patches[static_cast<std::size_t>(i)];
      const Measured& x = m[static_cast<std::size_t>(i)];
      p.index = i + 1;
      p.centre = [&] {
        const cv::Point2d q = map_point(h, c + 0.5, r + 0.5);
        return Point{q.x, q.y};
      }();
      const double s = 0.5 * std::clamp(refined.side, 0.3, 1.0);
      const std::array<std::pair<double, double>, 4> corners = {std::pair{-s, -s}, std::pair{s, -s},
                                                                std::pair{s, s}, std::pair{-s, s}};
      for (int k = 0; k < 4; ++k) {
        const cv::Point2d q = map_point(h, c + 0.5 + corners[static_cast<std::size_t>(k)].first,
                                        r + 0.5 + corners[static_cast<std::size_t>(k)].second);
        p.outline[static_cast<std::size_t>(k)] = Point{q.x, q.y};
      }
      // A leaf over the patch covers the gaps on all its sides; one over a neighbour, the
      // gap on that side only (three neighbours under leaves cover three).
      std::array<int, 4> light_gaps{};
      std::array<int, 4> gaps{};
      for (std::size_t k = 0; k < x.gap_luma.size(); ++k) {
        ++gaps[k % 4];
        if (x.gap_luma[k] > frame + 25) ++light_gaps[k % 4];
      }
      int covered_sides = 0;
      for (int side = 0; side < 4; ++side) {
        covered_sides +=
            light_gaps[static_cast<std::size_t>(side)] * 2 > gaps[static_cast<std::size_t>(side)];
      }
      const bool even = x.luma_spread <= std::max(3 * usual_spread, usual_spread + 6);
      const bool framed = covered_sides < 4;
      p.visible = x.pixels >= 4 && even && framed;
      if (x.pixels > 0) p.mean = encoded(x.linear);
    }
  }
  const cv::Point2d corners[4] = {map_point(h, 0, 0), map_point(h, kColumns, 0),
                                  map_point(h, kColumns, kRows), map_point(h, 0, kRows)};
  for (int k = 0; k < 4; ++k)
    f.corners[static_cast<std::size_t>(k)] = Point{corners[k].x, corners[k].y};
  const cv::Point2d from_white = map_point(h, 5.5, 3.5) - map_point(h, 0.5, 3.5);
  double degrees = std::atan2(-from_white.y, from_white.x) * 180.0 / std::numbers::pi;
  if (degrees < 0) degrees += 360;
  f.rotation = degrees + 0.0;  // never -0
  return f;
}

}  // namespace

Search find_card(const ConstPixelRows& picture, const FindOptions& options) {
  Search out;
  if (picture.width < 24 || picture.height < 24) {
    out.reason = "the picture is too small to hold a card";
    return out;
  }
  // OpenCV only reads these rows.
  const cv::Mat full(picture.height, picture.width, CV_8UC3,
                     const_cast<std::uint8_t*>(picture.base),  // NOLINT: read only
                     static_cast<std::size_t>(picture.stride));
  const int longest = std::max(picture.width, picture.height);
  const int factor =
      std::max(1, (longest + options.search_side - 1) / std::max(options.search_side, 64));
  cv::Mat reduced;
  if (factor == 1) {
    reduced = full;
  } else {
    cv::resize(full, reduced, cv::Size(picture.width / factor, picture.height / factor), 0, 0,
               cv::INTER_AREA);
  }
  cv::Mat grey;
  cv::cvtColor(reduced, grey, cv::COLOR_BGR2GRAY);
  std::vector<Quad> quads;
  double scale = factor;
  for (int level = 0; std::min(grey.cols, grey.rows) >= 4 * kNeighbourhood; ++level) {
    level_squares(grey, scale, level, quads);
    cv::Mat half;
    cv::resize(grey, half, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_AREA);
    grey = half;
    scale *= 2;
  }
  const std::vector<Quad> squares = distinct(std::move(quads));
  const std::vector<Lattice> groups = lattices(squares);
  if (groups.empty()) {
    out.reason = "too few squares of the card's pattern (no " + std::to_string(kMinSquares) +
                 " squares of one size side by side)";
    return out;
  }
  const Verdict verdict = place_card(squares, groups, reduced, factor);
  if (!verdict.placement) {
    out.reason = verdict.grid_found
                     ? "squares in rows and columns, but not the card's colours (no row of six "
                       "greys from white to black)"
                     : "too few squares of the card's pattern (no 6 x 4 block holds " +
                           std::to_string(kMinSquares) + ")";
    return out;
  }
  const Refined refined = refine(full, verdict.placement->to_picture);
  Found found = measure_card(full, refined);
  const int visible = found.visible_count();
  if (visible < kMinVisible) {
    out.reason = "only " + std::to_string(visible) + " of the card's 24 patches can be seen (" +
                 std::to_string(kMinVisible) + " are needed)";
    return out;
  }
  out.found = found;
  return out;
}

}  // namespace chromvale::card
