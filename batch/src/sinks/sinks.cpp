// SPDX-License-Identifier: MIT
// The list of a run's sinks, the sink a file's kind chooses, and the frame sink.
#include "sinks.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "chromvale/error.h"
#include "chromvale/pixel_rows.h"
#include "texts.h"

namespace chromvale::batch {

// The kind depends only on the extension, compared without case: "Out.JSON" and "out.jsonl" both
// give JsonLines, while no extension or any other extension gives nullopt.
std::optional<OutKind> out_kind(const std::filesystem::path& out) {
  std::string suffix = out.extension().string();
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (suffix == ".csv") return OutKind::Csv;
  if (suffix == ".jsonl" || suffix == ".json") return OutKind::JsonLines;
  if (suffix == ".gpkg") return OutKind::GeoPackage;
  if (suffix == ".geojson") return OutKind::GeoJson;
  return std::nullopt;
}

std::unique_ptr<Sink> file_sink(const std::filesystem::path& out, const Table& table,
                                const regions::RegionSet* set, const RunStamp& stamp,
                                std::span<const Input> inputs, const ResumePlan& plan) {
  const std::optional<OutKind> kind = out_kind(out);
  if (!kind) throw Error(ErrorKind::Unsupported, message(texts::kOutName, {utf8(out)}));
  // Table kinds get the table file sink, which takes the run's stamp, inputs and resume plan; the
  // other kinds need a region set instead.
  if (holds_table(*kind)) return sinks::table_file_sink(out, table, *kind, stamp, inputs, plan);
  if (set == nullptr) throw Error(ErrorKind::Unsupported, message(texts::kOutNeedsRegions));
  // Any kind other than GeoPackage that reaches this point is written as GeoJSON.
  const regions::FeatureFormat format = *kind == OutKind::GeoPackage
                                            ? regions::FeatureFormat::GeoPackage
                                            : regions::FeatureFormat::GeoJson;
  return sinks::feature_sink(table, *set, out, format);
}

FrameSink::FrameSink(const Table& table, const std::function<bool(const Column&)>& keep)
    : table_(table) {
  for (const Column& column : table.columns()) {
    // If keep is an empty function, every column marked in_table is taken; otherwise keep filters
    // them too.
    if (column.in_table && (!keep || keep(column))) columns_.push_back(&column);
  }
  // There is one cell vector for each kept column, and add appends to all of them in step, so each
  // vector stays rows_ long.
  cells_.resize(columns_.size());
}

// The index goes unused here; a result whose table gives two rows adds two cells to every column.
void FrameSink::add(const PictureResult& result, std::size_t) {
  for (std::size_t k = 0; k < table_.row_count(result); ++k) {
    const Row row = table_.row(result, k);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      cells_[c].push_back(Table::cell(*columns_[c], row));
    }
    ++rows_;
  }
}

void Sinks::add(std::unique_ptr<Sink> sink) {
  sinks_.push_back({std::move(sink)});
}

void Sinks::add(const PictureResult& result, std::size_t index) {
  for (Entry& entry : sinks_) {
    // A sink that has thrown once receives no further results, while the others go on; its failure
    // is recorded with where() it writes.
    if (entry.stopped) continue;
    try {
      entry.sink->add(result, index);
    } catch (const Error& e) {
      entry.stopped = true;
      failures_.push_back({entry.sink->where(), e.message()});
    }
  }
}

std::vector<SinkFailure> Sinks::finish() {
  for (Entry& entry : sinks_) {
    if (entry.stopped) continue;
    // The entry is marked stopped before finish is called, so a sink that throws there, or a
    // second call to Sinks::finish, does not finish it again.
    entry.stopped = true;
    try {
      for (SinkFailure& f : entry.sink->finish()) failures_.push_back(std::move(f));
    } catch (const Error& e) {
      failures_.push_back({entry.sink->where(), e.message()});
    }
  }
  return std::move(failures_);
}

}  // namespace chromvale::batch
