// SPDX-License-Identifier: MIT
// card: the colour checker in one picture, its patches, the correction fitted to them and
// how far the patches are from the card's values before and after; with --corrected, the
// whole picture corrected, written losslessly as render writes.
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "chromvale/batch/card_reading.h"
#include "chromvale/pictures.h"
#include "commands.h"

namespace chromvale::cli {

int run_card(const CardArgs& args) {
  const std::string file = utf8(args.in);
  try {
    // A name that cannot be written is refused before the picture is read.
    if (!args.corrected.empty()) (void)pictures::write_format(args.corrected);
  } catch (const chromvale::Error& e) {
    report_failure(utf8(args.corrected), e.message());
    return kExitFailed;
  }
  Image24 picture;
  try {
    pictures::read(args.in, picture);
  } catch (const chromvale::Error& e) {
    report_failure(file, e.message());
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    report_failure(file, message(texts::kOutOfMemory));
    return kExitFailed;
  }
  const batch::CardOutcome outcome =
      batch::read_card(file, std::as_const(picture).rows(), *card::model_by_name(args.correction));
  if (!outcome.reading) {
    std::fprintf(stderr, "chromvale-cli: %s: %s\n", file.c_str(), outcome.reason.c_str());
    return kExitFailed;
  }
  const std::string out =
      args.json ? batch::card_json(*outcome.reading) + "\n" : batch::card_text(*outcome.reading);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  if (args.corrected.empty()) return kExitOk;
  card::correct(outcome.reading->correction, picture.rows());
  try {
    pictures::write(args.corrected, std::as_const(picture).rows());
  } catch (const chromvale::Error& e) {
    report_failure(utf8(args.corrected), e.message());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace chromvale::cli
