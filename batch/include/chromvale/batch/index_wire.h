// SPDX-License-Identifier: MIT
// The field measures' parts of a run's options and results as a sequence of plain values,
// for a process to hand them to another: Canopeo's parameters and the pattern of times in
// file names (MeasureOptions), a row's finished values (PictureResult::indices,
// RegionTally::indices), and a region's raw tally (a window's share, to be added up). Any
// writer with put(value) and reader with get(value&) for bool, int, std::int64_t and
// std::string carries them; each put has its get, in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chromvale/batch/measure.h"
#include "chromvale/indices.h"

namespace chromvale::batch {

namespace wire_detail {

template <class Writer>
void put_optional(Writer& out, const std::optional<std::int64_t>& v) {
  out.put(v.has_value());
  out.put(v.value_or(0));
}
template <class Reader>
void get_optional(Reader& in, std::optional<std::int64_t>& v) {
  bool has = false;
  std::int64_t value = 0;
  in.get(has);
  in.get(value);
  v = has ? std::optional<std::int64_t>(value) : std::nullopt;
}

template <class Writer>
void put_fraction(Writer& out, const views::Fraction& f) {
  out.put(f.numerator);
  out.put(f.denominator);
}
template <class Reader>
void get_fraction(Reader& in, views::Fraction& f) {
  in.get(f.numerator);
  in.get(f.denominator);
}

}  // namespace wire_detail

template <class Writer>
void put_index_options(Writer& out, const MeasureOptions& o) {
  out.put(o.indices.has_value());
  const views::CanopeoParameters p = o.indices.value_or(views::CanopeoParameters{});
  wire_detail::put_fraction(out, p.red_green);
  wire_detail::put_fraction(out, p.blue_green);
  wire_detail::put_fraction(out, p.excess_green);
  out.put(o.taken_from_name ? o.taken_from_name->text() : std::string());
}

// The pattern was a valid one where it was written.
template <class Reader>
void get_index_options(Reader& in, MeasureOptions& o) {
  bool indices = false;
  views::CanopeoParameters p;
  in.get(indices);
  wire_detail::get_fraction(in, p.red_green);
  wire_detail::get_fraction(in, p.blue_green);
  wire_detail::get_fraction(in, p.excess_green);
  o.indices = indices ? std::optional<views::CanopeoParameters>(p) : std::nullopt;
  std::string pattern;
  in.get(pattern);
  if (pattern.empty()) {
    o.taken_from_name.reset();
  } else {
    o.taken_from_name.emplace(pattern);
  }
}

template <class Writer>
void put_index_values(Writer& out, const std::optional<views::IndexValues>& v) {
  out.put(v.has_value());
  if (!v) return;
  out.put(v->pixels);
  for (const views::ChannelValues& c : v->channels) {
    out.put(c.mean);
    out.put(c.deviation);
    for (const std::int64_t q : c.quantiles) out.put(q);
  }
  for (const std::optional<std::int64_t>& r : v->correlations) wire_detail::put_optional(out, r);
  wire_detail::put_optional(out, v->gcc);
  wire_detail::put_optional(out, v->rcc);
  out.put(v->excess_green_mean);
  out.put(v->otsu.threshold);
  out.put(v->otsu.above);
  out.put(v->canopeo);
}

template <class Reader>
void get_index_values(Reader& in, std::optional<views::IndexValues>& v) {
  bool has = false;
  in.get(has);
  v.reset();
  if (!has) return;
  views::IndexValues& out = v.emplace();
  in.get(out.pixels);
  for (views::ChannelValues& c : out.channels) {
    in.get(c.mean);
    in.get(c.deviation);
    for (std::int64_t& q : c.quantiles) in.get(q);
  }
  for (std::optional<std::int64_t>& r : out.correlations) wire_detail::get_optional(in, r);
  wire_detail::get_optional(in, out.gcc);
  wire_detail::get_optional(in, out.rcc);
  in.get(out.excess_green_mean);
  in.get(out.otsu.threshold);
  in.get(out.otsu.above);
  in.get(out.canopeo);
}

// A raw tally as its 64-bit totals, which add up across processes as the bins do.
template <class Writer>
void put_index_tally(Writer& out, const views::IndexTally& tally) {
  const views::IndexTotals t = views::totals(tally);
  for (const auto& levels : t.levels) {
    for (const std::int64_t n : levels) out.put(n);
  }
  for (const std::int64_t n : t.excess_green) out.put(n);
  for (const std::int64_t n : t.excess_by_sum) out.put(n);
  for (const std::uint64_t p : t.products) out.put(static_cast<std::int64_t>(p));
  out.put(t.canopeo);
  out.put(t.pixels);
}

template <class Reader>
views::IndexTally get_index_tally(Reader& in) {
  views::IndexTotals t;
  for (auto& levels : t.levels) {
    for (std::int64_t& n : levels) in.get(n);
  }
  for (std::int64_t& n : t.excess_green) in.get(n);
  for (std::int64_t& n : t.excess_by_sum) in.get(n);
  for (std::uint64_t& p : t.products) {
    std::int64_t v = 0;
    in.get(v);
    p = static_cast<std::uint64_t>(v);
  }
  in.get(t.canopeo);
  in.get(t.pixels);
  return views::tally_of(t);
}

}  // namespace chromvale::batch
