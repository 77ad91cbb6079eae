// SPDX-License-Identifier: MIT
// The program entry: the application object, the main window, the message loop, and 0.
// `chromvale PICTURE...` opens the first picture named once the window is on the screen.
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  chromvale::Application application(argc, argv);
  // The application object has taken Qt's own options (-platform, -style, ...) out of
  // argv; the words left after the program's name are picture files, kept as the bytes
  // the system gave, whatever their encoding.
  std::vector<std::filesystem::path> pictures(argv + 1, argv + argc);
  try {
    TForm1 window;
    Form1 = &window;
    window.show();
    window.open_later(std::move(pictures));
    chromvale::Application::exec();
    Form1 = nullptr;
  } catch (...) {
    // Whatever escapes the window's creation or the loop is shown like a handler's error.
    Form1 = nullptr;
    chromvale::Application::show_current_exception();
  }
  return 0;
}
