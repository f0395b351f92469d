#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "TempHome.h"

// One application object for every test of the binary, headless unless told otherwise.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  // Whatever Qt caches at start-up stays out of the real home; each test makes its own on top.
  const pellix::ui::testing::TempHome home;
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Vandrel");
  QApplication::setApplicationName("Pellix Client");
  return RUN_ALL_TESTS();
}
