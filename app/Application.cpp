// SPDX-License-Identifier: MIT
// The application object speaks Japanese in Qt's own texts too (dialog and message box
// buttons), since every caption of the program is Japanese.
#include "Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

namespace chromvale {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Chromvale"));
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  if (qt_translation_.load(QStringLiteral("qtbase_ja"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(&qt_translation_);
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    show_current_exception();
    return false;
  }
}

void Application::show_error(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Chromvale"), message, QMessageBox::Ok,
                  activeWindow());
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

void Application::show_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    show_error(QString::fromUtf8(error.what()));
  } catch (...) {
    show_error(QString());
  }
}

}  // namespace chromvale
