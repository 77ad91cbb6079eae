// SPDX-License-Identifier: MIT
// The catalogue of vegetation indices shipped with the program: for each, its name, what
// it is, its formula in the expression language of index_expressions.h, the published
// reference that defines it, and a note on the variant taken where the literature has
// several. The bands an index needs are read from its formula (IndexFormula::bands), so
// the formula is the one home of that fact.
#pragma once

#include <span>
#include <string_view>

namespace chromvale::views {

struct CatalogueIndex {
  std::string_view name;       // as the catalogue spells it: "NDVI", "ExG"
  std::string_view title;      // "Normalised difference vegetation index"
  std::string_view formula;    // over B, G, R, RE and N, and other catalogue names
  std::string_view reference;  // authors (year). Title. Journal volume(issue), pages.
  std::string_view note;       // the variant taken, the scale it expects; may be empty
};

// Every index of the catalogue, in the order the program lists them.
std::span<const CatalogueIndex> index_catalogue();

// The catalogue's index of that name, in any case, or nullptr.
const CatalogueIndex* find_catalogue_index(std::string_view name);

}  // namespace chromvale::views
