// Solvane: an escape-orbit density picture of z <- z^2 + c that keeps refining while the program runs.
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/platform/error_display.h"
#include "app/theme/app_icon.h"
#include "app/theme/style_manager.h"
#include "render/draws/random.h"

#include <csignal>

int main(int argc, char** argv) {
    // --version and --help are answered on the terminal, before Qt looks for a display.
    if (const auto Status = solvane::AnswerInformationOptions(argc, argv)) return *Status;
    // A save past the file size limit must fail with a write error, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The one process-wide generator is seeded from the clock here, once.
    solvane::ProcessRandom();

    solvane::TSolvaneApplication Application(argc, argv);
    solvane::TStyleManager::TrySetStyle(QStringLiteral("Charcoal Dark Slate"), true);
    QApplication::setApplicationName(QStringLiteral("Solvane"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Solvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("solvane"));
    QApplication::setWindowIcon(solvane::SolvaneIcon());

    // Rendering starts when the window is shown: the view gets its size and restarts the (first) render
    // thread.
    solvane::TFmSolvane FmSolvane;
    FmSolvane.show();
    return QApplication::exec();
}
