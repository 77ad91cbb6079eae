// SPDX-License-Identifier: MIT
// overlay: a small copy of the picture with the regions drawn over it, to check before a
// batch that the regions sit where they should.
#include <exception>
#include <new>

#include "chromvale/batch/overlay.h"
#include "chromvale/pictures.h"
#include "commands.h"

namespace chromvale::cli {

int run_overlay(const OverlayArgs& args) {
  bool regions_ok = true;
  const std::optional<regions::RegionSet> regions = load_regions(args.regions, regions_ok);
  if (!regions_ok) return kExitUsage;
  try {
    (void)pictures::write_format(args.out);
  } catch (const chromvale::Error& e) {
    report_failure(utf8(args.out), e.message());
    return kExitUsage;
  }
  batch::OverlayOptions request;
  request.max_side = args.max_side;
  if (!args.view.empty()) request.view = view_by_name(args.view);
  const std::filesystem::path* failing = &args.in;
  try {
    const Image24 preview = batch::overlay(args.in, *regions, request);
    failing = &args.out;
    pictures::write(args.out, preview.rows());
  } catch (const chromvale::Error& e) {
    report_failure(utf8(*failing), e.message());
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    report_failure(utf8(*failing), message(texts::kOutOfMemory));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace chromvale::cli
