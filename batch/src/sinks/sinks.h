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

}  // namespace chromvale::batch::sinks
