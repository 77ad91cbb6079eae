// SPDX-License-Identifier: MIT
// The regions' features with the table's columns joined. The joined columns are the
// table's, less the carried fields: those are the features' own fields, which the writer
// copies with their types as the source file has them, named by the table's own rule.
#include <utility>
#include <vector>

#include "chromvale/batch/sinks.h"
#include "chromvale/feature_writer.h"
#include "chromvale/pixel_rows.h"
#include "sinks.h"

namespace chromvale::batch::sinks {
namespace {

// Hundredths and Millionths columns become real columns because out_value writes their converted
// values as reals. Text and any other kind become text.
regions::OutColumn::Kind out_kind(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
      return regions::OutColumn::Kind::Integer;
    case ColumnKind::Hundredths:
    case ColumnKind::Real:
    case ColumnKind::Millionths:
      return regions::OutColumn::Kind::Real;
    case ColumnKind::Text:
      break;
  }
  return regions::OutColumn::Kind::Text;
}

// Empty cells give a default OutValue. Hundredths and Millionths go through the cell's share() and
// millionths(), so the output holds the converted real rather than the stored whole number.
regions::OutValue out_value(const Cell& cell) {
  using K = regions::OutValue::Kind;
  switch (cell.kind) {
    case Cell::Kind::Integer:
      return {K::Integer, cell.number, 0, {}};
    case Cell::Kind::Hundredths:
      return {K::Real, 0, cell.share(), {}};
    case Cell::Kind::Real:
      return {K::Real, 0, cell.real, {}};
    case Cell::Kind::Millionths:
      return {K::Real, 0, cell.millionths(), {}};
    case Cell::Kind::Text:
      return {K::Text, 0, 0, cell.text};
    case Cell::Kind::Empty:
      break;
  }
  return {};
}

class FeatureSink final : public Sink {
 public:
  // Takes the table's columns that are in the table and are not carried fields, in table order.
  // joined_ and the writer's columns are filled together, so value c of each row lines up with
  // column c. The writer is built only once the columns are known.
  FeatureSink(const Table& table, const regions::RegionSet& set, const std::filesystem::path& out,
              regions::FeatureFormat format)
      : table_(table), where_(utf8(out)) {
    std::vector<regions::OutColumn> columns;
    for (const Column& column : table.columns()) {
      if (column.in_table && column.role != ColumnRole::Field) {
        joined_.push_back(&column);
        columns.push_back({column.name, out_kind(column.kind)});
      }
    }
    writer_.emplace(set, out, format, std::move(columns), &free_field_name);
  }

  // Writes one feature per row of the result, keyed by the row's region. values is reused across
  // rows, with every slot overwritten each time. The picture index is not used.
  void add(const PictureResult& result, std::size_t) override {
    std::vector<regions::OutValue> values(joined_.size());
    for (std::size_t k = 0; k < table_.row_count(result); ++k) {
      const Row row = table_.row(result, k);
      for (std::size_t c = 0; c < joined_.size(); ++c) {
        values[c] = out_value(Table::cell(*joined_[c], row));
      }
      writer_->add(row.region, values);
    }
  }

  // No failure is reported here; an exception from the writer's finish() passes to the caller.
  std::vector<SinkFailure> finish() override {
    writer_->finish();
    return {};
  }

  [[nodiscard]] std::string where() const override { return where_; }

 private:
  // Held by reference, so the table must outlive the sink.
  const Table& table_;
  std::string where_;
  std::vector<const Column*> joined_;
  std::optional<regions::FeatureWriter> writer_;
};

}  // namespace

std::unique_ptr<Sink> feature_sink(const Table& table, const regions::RegionSet& set,
                                   const std::filesystem::path& out,
                                   regions::FeatureFormat format) {
  return std::make_unique<FeatureSink>(table, set, out, format);
}

}  // namespace chromvale::batch::sinks
