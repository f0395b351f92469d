#include <QApplication>

#include "ui/App.h"
#include "ui/TerminationSignals.h"

// The application takes no command line of its own; QApplication reads Qt's options.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  pellix::ui::App app;
  const pellix::ui::TerminationSignals termination([] { QCoreApplication::quit(); });
  app.OnLaunched({});
  const int result = QApplication::exec();
  app.Shutdown();
  return result;
}
