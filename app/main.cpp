// SPDX-License-Identifier: MIT
// The program entry: the application object, the main window, the message loop, and 0.
#include <exception>

#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  chromvale::Application application(argc, argv);
  try {
    TForm1 window;
    Form1 = &window;
    window.show();
    chromvale::Application::exec();
    Form1 = nullptr;
  } catch (...) {
    // Whatever escapes the window's creation or the loop is shown like a handler's error.
    Form1 = nullptr;
    chromvale::Application::show_current_exception();
  }
  return 0;
}
