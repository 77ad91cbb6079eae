// SPDX-License-Identifier: MIT
// The application object: the last-resort handling of errors. An exception that escapes
// a handler is shown in a modal error box titled "Chromvale", and the program goes on.
#pragma once

#include <QApplication>
#include <QString>
#include <QTranslator>
#include <exception>

namespace chromvale {

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows message in the modal error box and returns when the user has closed it.
  static void show_error(const QString& message);
  // Shows the message of the exception in flight; one that is not a std::exception gets
  // an empty message.
  static void show_current_exception();

 private:
  QTranslator qt_translation_;
};

// Runs handler, turning any exception it throws into the error box. Handlers run inside
// Qt's own event code, which was not built to be unwound through, so exceptions are
// stopped at the boundary of our code rather than left to reach notify.
template <typename Handler>
void guarded(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    Application::show_current_exception();
  }
}

}  // namespace chromvale
