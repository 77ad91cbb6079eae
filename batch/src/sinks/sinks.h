// SPDX-License-Identifier: MIT
// The sinks that file_sink() chooses from, apart from the public header.
#pragma once

#include <filesystem>
#include <memory>

#include "chromvale/batch/sinks.h"
#include "chromvale/feature_writer.h"

namespace chromvale::batch::sinks {

std::unique_ptr<Sink> feature_sink(const Table& table, const regions::RegionSet& set,
                                   const std::filesystem::path& out, regions::FeatureFormat format);
std::unique_ptr<Sink> table_file_sink(const std::filesystem::path& out, const Table& table,
                                      OutKind kind, const RunStamp& stamp,
                                      std::span<const Input> inputs, const ResumePlan& plan);

}  // namespace chromvale::batch::sinks

namespace chromvale::batch {

// Writes the record of a run that writes its table into out (record_path(out)).
void write_record(const std::filesystem::path& out, OutKind kind, const Table& table,
                  const RunStamp& stamp, std::span<const Input> inputs);

}  // namespace chromvale::batch
