// SPDX-License-Identifier: MIT
// An option or a table that cannot be used as given, in the one error type every face
// shows in its own words: the option it is about, if any, rides with the text, and each
// face spells it (--min-images, min_images=). These texts are English in both languages'
// places.
#pragma once

#include <string>
#include <utility>

#include "chromvale/error.h"

namespace chromvale::batch {

[[noreturn]] inline void refuse(const std::string& english, Option option = {}) {
  throw Error(ErrorKind::Usage, {english, english}, std::move(option));
}

}  // namespace chromvale::batch
