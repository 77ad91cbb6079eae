// SPDX-License-Identifier: MIT
// The joined columns are the table's, less the carried fields: those are the features' own
// fields, which the writer copies with their types as the source file has them.
#include "feature_out.h"

#include <utility>
#include <vector>

namespace chromvale::cli {
namespace {

regions::OutColumn::Kind out_kind(batch::ColumnKind kind) {
  switch (kind) {
    case batch::ColumnKind::Integer:
      return regions::OutColumn::Kind::Integer;
    case batch::ColumnKind::Hundredths:
    case batch::ColumnKind::Real:
      return regions::OutColumn::Kind::Real;
    case batch::ColumnKind::Text:
      break;
  }
  return regions::OutColumn::Kind::Text;
}

regions::OutValue out_value(const batch::Cell& cell) {
  using K = regions::OutValue::Kind;
  switch (cell.kind) {
    case batch::Cell::Kind::Integer:
      return {K::Integer, cell.number, 0, {}};
    case batch::Cell::Kind::Hundredths:
      // Correctly rounded, so the double is the one "12.34" reads as.
      return {K::Real, 0, static_cast<double>(cell.number) / 100.0, {}};
    case batch::Cell::Kind::Real:
      return {K::Real, 0, cell.real, {}};
    case batch::Cell::Kind::Text:
      return {K::Text, 0, 0, cell.text};
    case batch::Cell::Kind::Empty:
      break;
  }
  return {};
}

}  // namespace

FeatureOut::FeatureOut(const batch::Table& table, const regions::RegionSet& set,
                       const std::filesystem::path& out)
    : table_(table) {
  std::vector<regions::OutColumn> columns;
  std::size_t place = 0;
  for (const batch::Column& column : table.columns()) {
    if (!column.in_table) continue;
    if (column.json != "fields") {
      joined_.push_back(place);
      columns.push_back({column.name, out_kind(column.kind)});
    }
    ++place;
  }
  writer_.emplace(set, out, std::move(columns));
}

void FeatureOut::add(const batch::PictureResult& result) {
  std::vector<regions::OutValue> values(joined_.size());
  for (std::size_t k = 0; k < table_.row_count(result); ++k) {
    const batch::Row row = table_.row(result, k);
    const std::vector<batch::Cell> cells = table_.cells(row);
    for (std::size_t c = 0; c < joined_.size(); ++c) values[c] = out_value(cells[joined_[c]]);
    writer_->add(row.region, values);
  }
}

void FeatureOut::finish() {
  writer_->finish();
}

}  // namespace chromvale::cli
