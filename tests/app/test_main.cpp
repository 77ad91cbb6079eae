// SPDX-License-Identifier: MIT
// Runs the window suites inside the program's own application object on Qt's offscreen
// platform, so no display is needed and the Japanese translation is loaded as in use.
#include <gtest/gtest.h>

#include <QByteArray>

#include "Application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  chromvale::Application application(argc, argv);
  return RUN_ALL_TESTS();
}
