// SPDX-License-Identifier: MIT
// Label captions as the window's labels take them: each label sizes itself to its text,
// so a text longer than the one it started with extends the label to the right.
#pragma once

#include <QLabel>
#include <QString>

namespace chromvale {

// Replaces the label's text and sizes the label to it, keeping its top-left corner.
void set_caption(QLabel* label, const QString& text);

}  // namespace chromvale
