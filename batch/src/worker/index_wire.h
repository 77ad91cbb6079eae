// SPDX-License-Identifier: MIT
// The field measures' values as they cross between processes (wire.h): Canopeo's
// parameters, a row's finished values (PictureResult::indices, RegionTally::indices), and
// a raw tally as its 64-bit totals (a window's share of a region, to be added up). The
// lists stand beside the types' own namespace, where wire::field finds them.
#pragma once

#include "chromvale/index_formulas.h"
#include "chromvale/indices.h"
#include "chromvale/wire.h"

namespace chromvale::views {

template <class Io>
void fields(Io& io, wire::Of<Fraction> auto& f) {
  wire::field(io, f.numerator);
  wire::field(io, f.denominator);
}

template <class Io>
void fields(Io& io, wire::Of<CanopeoParameters> auto& p) {
  wire::field(io, p.red_green);
  wire::field(io, p.blue_green);
  wire::field(io, p.excess_green);
}

template <class Io>
void fields(Io& io, wire::Of<ChannelValues> auto& c) {
  wire::field(io, c.mean);
  wire::field(io, c.deviation);
  wire::field(io, c.quantiles);
}

template <class Io>
void fields(Io& io, wire::Of<OtsuSplit> auto& s) {
  wire::field(io, s.threshold);
  wire::field(io, s.above);
}

template <class Io>
void fields(Io& io, wire::Of<IndexValues> auto& v) {
  wire::field(io, v.pixels);
  wire::field(io, v.channels);
  wire::field(io, v.correlations);
  wire::field(io, v.gcc);
  wire::field(io, v.rcc);
  wire::field(io, v.excess_green_mean);
  wire::field(io, v.otsu);
  wire::field(io, v.canopeo);
}

// The totals are what adds up across processes, as the bins do; every face that hands a
// tally on (the worker's windows, the Python module's rows of whole numbers) walks this
// one list.
template <class Io>
void fields(Io& io, wire::Of<IndexTotals> auto& t) {
  wire::field(io, t.levels);
  wire::field(io, t.excess_green);
  wire::field(io, t.excess_by_sum);
  wire::field(io, t.products);
  wire::field(io, t.canopeo);
  wire::field(io, t.pixels);
}

// A tally crosses as its totals.
template <class Io>
void fields(Io& io, wire::Of<IndexTally> auto& tally) {
  wire::carried_as<IndexTotals>(
      io, tally, [](const IndexTally& t) { return totals(t); },
      [](IndexTotals&& t, IndexTally& into) { into = tally_of(t); });
}

}  // namespace chromvale::views
