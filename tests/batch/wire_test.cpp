// SPDX-License-Identifier: MIT
// What crosses between the runner and its workers, through the one list of fields of each
// struct: options and results read back whole, the field measures' values and tallies
// included; a cut message refused; a tally as a row of whole numbers and back; a run's
// identity that every option changes, since it is the options' own wire form; and the
// frames the messages travel in, whose header may not claim more than any message holds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/batch/isolated.h"
#include "chromvale/batch/sinks.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/regions.h"
#include "worker/protocol.h"
#include "worker/wire_forms.h"

namespace {

namespace batch = chromvale::batch;
namespace views = chromvale::views;
namespace wire = chromvale::wire;
namespace worker = chromvale::batch::worker;

// The value is written to bytes and read back into a default one. Every byte must be consumed, so
// a reader that stops early fails the test. The kept store is passed on for values that need
// somewhere to live.
template <class T>
T round_trip(const T& sent, wire::Kept* kept = nullptr) {
  const std::string bytes = wire::bytes_of(sent);
  wire::Reader in(bytes, kept);
  T got{};
  wire::field(in, got);
  EXPECT_TRUE(in.done());
  return got;
}

// Four pixels whose blue (the first byte) is one level throughout, so that one
// correlation is empty.
views::IndexTally small_tally() {
  views::IndexTally tally;
  const std::uint8_t pixels[] = {10, 20, 30, 10, 120, 30, 10, 90, 200, 10, 0, 0};
  // The four pixels are three bytes each, read as one tally under the default rule.
  views::add_indices(pixels, 4, views::CanopeoRule{}, tally);
  return tally;
}

TEST(WireForms, OptionsTravelWholeWithTheirRegions) {
  const chromvale::regions::RegionSet grid = chromvale::regions::picture_grid(3, 2);
  // Every option is set away from its default, so any field dropped on the wire shows up.
  batch::MeasureOptions sent{.histogram = true,
                             .skip_transparent = true,
                             .max_pixels = 12345,
                             .regions = &grid,
                             .preview_side = 64,
                             .preview_view = batch::view_by_name("yellow-green"),
                             .hue_rows = 7,
                             .indices = views::CanopeoParameters{{105, 100}, {9, 10}, {-3, 1}}};
  sent.taken_from_name.emplace("%Y_%m_%d_%H%M%S");
  // This store holds the region set the reader builds, and must outlive got.
  wire::Kept kept;
  const batch::MeasureOptions got = round_trip(sent, &kept);
  EXPECT_TRUE(got.histogram && got.skip_transparent);
  EXPECT_EQ(got.max_pixels, 12345);
  ASSERT_NE(got.regions, nullptr);
  EXPECT_NE(got.regions, &grid);  // a set of the reader's own, kept for it
  EXPECT_EQ(got.regions->size(), 6u);
  EXPECT_EQ(got.regions->region(4).id, "2-2");
  EXPECT_EQ(got.preview_side, 64);
  ASSERT_TRUE(got.preview_view.has_value());
  EXPECT_EQ(got.preview_view->name, "yellow-green");
  EXPECT_EQ(got.hue_rows, 7);
  EXPECT_EQ(got.indices, sent.indices);
  ASSERT_TRUE(got.taken_from_name.has_value());
  // The name pattern itself travels: the read-back options still turn a file name into a time.
  EXPECT_EQ(got.taken_from_name->taken("a_2024_06_30_120138.jpg"), "2024-06-30T12:01:38");
  // Writing the read-back options again gives the very same bytes, so nothing was lost or changed.
  EXPECT_EQ(wire::bytes_of(got), wire::bytes_of(sent));

  // Defaults travel too: a null region pointer and every optional left empty come back as they
  // were.
  const batch::MeasureOptions none = round_trip(batch::MeasureOptions{}, &kept);
  EXPECT_EQ(none.regions, nullptr);
  EXPECT_FALSE(none.preview_view || none.indices || none.taken_from_name);
  // A reader with nowhere to keep a set refuses the options that name one.
  const std::string bytes = wire::bytes_of(sent);
  // This reader is given no store, so options that carry a region set throw std::logic_error.
  wire::Reader homeless(bytes);
  batch::MeasureOptions lost;
  EXPECT_THROW(wire::field(homeless, lost), std::logic_error);
}

TEST(WireForms, ResultsTravelWholeAndACutOneIsRefused) {
  batch::PictureResult sent;
  sent.file = "a/é.png";
  sent.width = 3;
  sent.height = 2;
  sent.format = "png";
  sent.colour_space = "srgb";
  sent.pages = 2;
  sent.taken = "2024-06-12T10:30:00+02:00";
  sent.transparent_count = 1;
  // The counts run from 2^30 upward, past 32 bits from k = 2 on, so they survive only if carried
  // whole as 64-bit values.
  for (std::size_t k = 0; k < sent.counts.size(); ++k) sent.counts[k] = std::int64_t{1} << (k + 30);
  sent.hues.emplace().fill(0);
  (*sent.hues)[359] = 5;
  sent.hue_row_step = 4;
  sent.indices = views::index_values(small_tally());
  // The guard ensures the sample has both a present correlation and an empty one, so both cases of
  // the optional travel.
  ASSERT_TRUE(sent.indices && sent.indices->correlations[0] && !sent.indices->correlations[1]);
  batch::RegionTally& tally = sent.regions.emplace_back();
  tally.counts[3] = 9;
  tally.pixels = 10;
  tally.transparent_count = 1;
  tally.outside_pixels = 4;
  tally.area = 12.25;
  tally.indices = sent.indices;
  sent.regions.emplace_back();  // a region with no pixel on the picture
  auto previews = std::make_shared<batch::Previews>();
  // The picture preview is 2 by 1 pixels, 6 bytes, filled 0 to 5. The view preview is 1 by 1, with
  // its third byte set.
  previews->picture.reshape(2, 1);
  previews->view.reshape(1, 1);
  for (int i = 0; i < 6; ++i) previews->picture.rows().row(0)[i] = static_cast<std::uint8_t>(i);
  previews->view.rows().row(0)[2] = 200;
  sent.previews = previews;
  // Non-ASCII text in the error checks that strings travel as raw bytes.
  sent.error = {"読めません", "cannot be read"};
  sent.error_kind = chromvale::ErrorKind::Timeout;

  const batch::PictureResult got = round_trip(sent);
  EXPECT_EQ(wire::bytes_of(got), wire::bytes_of(sent));
  EXPECT_EQ(got.file, sent.file);
  EXPECT_EQ(got.counts, sent.counts);
  EXPECT_EQ(got.hues, sent.hues);
  EXPECT_EQ(got.indices, sent.indices);
  ASSERT_EQ(got.regions.size(), 2u);
  EXPECT_EQ(got.regions[0].area, 12.25);
  EXPECT_EQ(got.regions[0].indices, sent.indices);
  EXPECT_FALSE(got.regions[1].indices.has_value());
  ASSERT_NE(got.previews, nullptr);
  EXPECT_EQ(got.previews->picture.rows().row(0)[5], 5);
  EXPECT_EQ(got.previews->view.rows().row(0)[2], 200);
  EXPECT_EQ(got.error, sent.error);
  EXPECT_EQ(got.error_kind, chromvale::ErrorKind::Timeout);

  const std::string bytes = wire::bytes_of(sent);
  // Cuts at zero, one, half and one short of the whole all throw std::length_error, not just cuts
  // at a field boundary.
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    wire::Reader in(std::string_view(bytes).substr(0, cut));
    batch::PictureResult part;
    EXPECT_THROW(wire::field(in, part), std::length_error) << cut;
  }
}

TEST(WireForms, ATallyTravelsAsItsTotalsAndAsARowOfWholeNumbers) {
  const views::IndexTally tally = small_tally();
  const views::IndexTally back = round_trip(tally);
  EXPECT_EQ(views::index_values(back), views::index_values(tally));

  // The row is flat: one cell per level for each of three channels, then the excess-green values,
  // channel sums, five further cells, and the pixel count last.
  const std::vector<std::int64_t> row = batch::index_row(tally);
  EXPECT_EQ(row.size(), batch::index_cells());
  EXPECT_EQ(batch::index_cells(), std::size_t{3 * views::kLevels + views::kExcessGreenValues +
                                              views::kChannelSums + 3 + 2});
  EXPECT_EQ(row.back(), 4);  // the pixels come last
  EXPECT_EQ(views::index_values(batch::index_tally_of(row)), views::index_values(tally));
  // Rows add up cell by cell as the tallies do.
  std::vector<std::int64_t> twice = row;
  // Adding two rows cell by cell must give the same values as adding the tallies themselves.
  for (std::size_t i = 0; i < row.size(); ++i) twice[i] += row[i];
  views::IndexTally both = tally;
  views::add_tally(both, tally);
  EXPECT_EQ(views::index_values(batch::index_tally_of(twice)), views::index_values(both));
  // A row one cell short throws, and so does one a cell too long.
  EXPECT_THROW((void)batch::index_tally_of(std::span(row).first(row.size() - 1)),
               std::length_error);
  twice.push_back(0);
  EXPECT_THROW((void)batch::index_tally_of(twice), std::length_error);
}

TEST(RunIdentity, EveryOptionTheWorkersAreToldChangesIt) {
  const chromvale::regions::RegionSet grid = chromvale::regions::picture_grid(3, 2);
  const chromvale::regions::RegionSet other_grid = chromvale::regions::picture_grid(2, 3);
  using Change = std::function<void(batch::MeasureOptions&)>;
  // Each entry changes one option from its default, and "none" changes nothing, so the default's
  // identity takes part too. The two grids both hold 6 regions, so the identity must follow the
  // regions' content, not just their count.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"none", [](batch::MeasureOptions&) {}},
      {"histogram", [](batch::MeasureOptions& o) { o.histogram = true; }},
      {"skip_transparent", [](batch::MeasureOptions& o) { o.skip_transparent = true; }},
      {"max_pixels", [](batch::MeasureOptions& o) { o.max_pixels = 1000; }},
      {"regions", [&](batch::MeasureOptions& o) { o.regions = &grid; }},
      {"other regions", [&](batch::MeasureOptions& o) { o.regions = &other_grid; }},
      {"preview_side", [](batch::MeasureOptions& o) { o.preview_side = 512; }},
      {"preview_view",
       [](batch::MeasureOptions& o) { o.preview_view = batch::view_by_name("red"); }},
      {"hue_rows", [](batch::MeasureOptions& o) { o.hue_rows = 500; }},
      {"indices", [](batch::MeasureOptions& o) { o.indices = views::CanopeoParameters{}; }},
      {"canopeo",
       [](batch::MeasureOptions& o) {
         o.indices = views::CanopeoParameters{{1, 2}, {1, 2}, {100, 1}};
       }},
      {"taken_from_name", [](batch::MeasureOptions& o) { o.taken_from_name.emplace("%Y%m%d"); }},
  };
  std::set<std::string> seen;
  for (const auto& [name, change] : changes) {
    batch::MeasureOptions options;
    change(options);
    const std::string identity = batch::run_identity(options);
    // Each identity must differ from every one seen before.
    EXPECT_TRUE(seen.insert(identity).second) << name << " leaves the identity as it was";
    batch::MeasureOptions again;
    change(again);
    // Making the same change again must give the same identity.
    EXPECT_EQ(batch::run_identity(again), identity) << name;
  }
}

// A frame's header that claims more than any message holds is refused rather than taken
// as the memory to allocate; one cut short is refused too.
TEST(Frames, AHeaderThatClaimsTooMuchIsRefused) {
  // The claims are one byte past the limit and 2^62. A three-byte body follows, and the writing
  // end is closed, yet the header alone must be refused.
  for (const std::uint64_t claimed : {worker::kMostFrameBytes + 1, std::uint64_t{1} << 62}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    wire::Writer head;
    head.put(worker::Frame::Result);
    head.put(claimed);
    head.put_raw("abc", 3);
    ASSERT_EQ(::write(pair[1], head.bytes().data(), head.bytes().size()),
              static_cast<ssize_t>(head.bytes().size()));
    ::close(pair[1]);
    EXPECT_THROW((void)worker::receive_frame(pair[0]), std::length_error) << claimed;
    ::close(pair[0]);
  }
  // One whole frame is sent, then a cut one on the same stream.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string body(100, 'x');
  ASSERT_TRUE(worker::send_frame(pair[1], worker::Frame::Result, body));
  wire::Writer cut;
  cut.put(worker::Frame::Result);
  cut.put(std::uint64_t{1} << 30);  // a gigabyte claimed, three bytes sent
  cut.put_raw("abc", 3);
  ASSERT_EQ(::write(pair[1], cut.bytes().data(), cut.bytes().size()),
            static_cast<ssize_t>(cut.bytes().size()));
  ::close(pair[1]);
  // The first read returns the whole frame intact. The second meets the end of the stream three
  // bytes into a body claimed to be far longer.
  const auto whole = worker::receive_frame(pair[0]);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body, body);
  EXPECT_THROW((void)worker::receive_frame(pair[0]), std::length_error);
  ::close(pair[0]);
}

// Only a header is sent, and the writing end stays open. So the refusal must come from the claim
// itself, when next is called, not from the stream ending.
TEST(Frames, TheInboxRefusesAHeaderThatClaimsTooMuch) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  wire::Writer head;
  head.put(worker::Frame::Result);
  head.put(std::uint64_t{1} << 62);
  ASSERT_EQ(::write(pair[1], head.bytes().data(), head.bytes().size()),
            static_cast<ssize_t>(head.bytes().size()));
  worker::Inbox inbox;
  EXPECT_TRUE(inbox.fill(pair[0]));
  EXPECT_THROW((void)inbox.next(), std::length_error);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
