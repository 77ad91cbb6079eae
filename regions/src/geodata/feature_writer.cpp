// SPDX-License-Identifier: MIT
// Writing features back through the GDAL room's copy of the source layer: the new file is
// made beside the final one under a passing name, and the finished file then takes the
// final name, so that a failed run leaves any file of that name untouched.
#include "chromvale/feature_writer.h"

#include <unistd.h>

#include <system_error>

#include "chromvale/geo/failure.h"
#include "data.h"
#include "texts.h"

namespace chromvale::regions {
namespace {

using detail::MessageId;

}  // namespace

// Shared by the writer's methods: out is the final path, partial the file actually written, copy
// the open writer, and finished is set only once partial has taken out's name, which tells the
// destructor to leave the files alone.
struct FeatureWriter::State {
  std::filesystem::path out;
  std::filesystem::path partial;
  std::unique_ptr<geo::FeatureCopy> copy;
  bool finished = false;

  // Reports any write failure against the final name the user gave, never the passing name.
  [[noreturn]] void fail(const geo::Failure& failure) const {
    detail::fail(MessageId::CannotWriteOut, utf8(out), std::string(failure.what()));
  }

  // Errors are ignored because either file may not exist; the "-journal" companion of the passing
  // name is removed along with it.
  void remove_partial() const {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    std::filesystem::remove(partial.string() + "-journal", ignored);
  }
};

FeatureWriter::FeatureWriter(const RegionSet& set, const std::filesystem::path& out,
                             FeatureFormat format, std::vector<OutColumn> columns,
                             const FieldNamer& name_field)
    : state_(std::make_unique<State>()) {
  const std::optional<detail::FeatureSource>& source = set.data().features;
  if (!source) detail::fail(MessageId::OutNeedsFeatures);
  State& s = *state_;
  s.out = out;
  // The passing name stays in out's directory and keeps its extension, with the process id
  // between: out "/d/plots.gpkg" in process 4211 writes "/d/plots.partial-4211.gpkg".
  s.partial = out.parent_path() / (out.stem().string() + ".partial-" + std::to_string(::getpid()) +
                                   out.extension().string());
  // Clears anything left under that name before the copy creates it.
  s.remove_partial();
  try {
    s.copy = std::make_unique<geo::FeatureCopy>(source->path, source->layer, set.size(), s.partial,
                                                format, std::move(columns), name_field);
  } catch (const geo::Failure& failure) {
    // Unreadable and Changed failures are reported against the source file; any other failure is
    // reported against the output.
    s.remove_partial();
    if (failure.problem() == geo::Problem::Unreadable) {
      detail::fail(MessageId::GeodataUnreadable, utf8(source->path), std::string(failure.what()));
    }
    if (failure.problem() == geo::Problem::Changed) {
      detail::fail(MessageId::GeodataUnreadable, utf8(source->path), "the file changed");
    }
    s.fail(failure);
  }
}

// Unless finish completed, the copy is abandoned and destroyed before its files are removed.
FeatureWriter::~FeatureWriter() {
  if (state_->finished) return;
  if (state_->copy) state_->copy->abandon();
  state_->copy.reset();
  state_->remove_partial();
}

void FeatureWriter::add(std::size_t region, const std::vector<OutValue>& values) {
  try {
    state_->copy->add(region, values);
  } catch (const geo::Failure& failure) {
    state_->fail(failure);
  }
}

// The rename comes only after the copy has finished, and finished is set only after a successful
// rename, so a failed rename still leaves the passing file for the destructor to remove.
void FeatureWriter::finish() {
  State& s = *state_;
  try {
    s.copy->finish();
  } catch (const geo::Failure& failure) {
    s.fail(failure);
  }
  std::error_code error;
  std::filesystem::rename(s.partial, s.out, error);
  if (error) detail::fail(MessageId::CannotWriteOut, utf8(s.out), error.message());
  s.finished = true;
}

}  // namespace chromvale::regions
