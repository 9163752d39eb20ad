// The desktop tests run the real window on Qt's offscreen platform, on a 1920x1080 screen where
// every window opens at its full size (smaller screens are drawn by the screenshot program).
#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/theme.h"

int main(int argc, char** argv) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
#ifdef CORVALEN_SOURCE_DIR
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" CORVALEN_SOURCE_DIR "/tests/desktop/desktop-screen.json");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  }
  QApplication application(argc, argv);
  corvalen::desktop::prepare_application(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
