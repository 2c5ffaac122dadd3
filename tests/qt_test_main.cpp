// Entry point of the Qt test programs: one application object for the whole run (the program's own, so its
// error handling is in place), on the offscreen platform unless the environment asks for another (the
// real-window tests run under xvfb-run with QT_QPA_PLATFORM=xcb).
#include "app/platform/error_display.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The Qt file dialog keeps its state (folders visited, column widths and modes) in the user's settings.
    // Every run gets settings of its own, so that no run sees what an earlier one left, nor changes the
    // user's.
    const QTemporaryDir Settings;
    if (Settings.isValid()) qputenv("XDG_CONFIG_HOME", QFile::encodeName(Settings.path()));
    solvane::TSolvaneApplication App(argc, argv);
    QApplication::setApplicationName("Solvane");
    QGuiApplication::setApplicationDisplayName("Solvane");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
