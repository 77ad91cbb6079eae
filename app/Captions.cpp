// SPDX-License-Identifier: MIT
// A unit of its own, below the window's units, so that the readout and the views write
// their labels without calling back into the window's construction unit.
#include "Captions.h"

namespace chromvale {

void set_caption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

}  // namespace chromvale
