#pragma once

#include <QString>
#include <QStringList>

namespace solvane {

// Chooses the look of the whole program. Themes travel inside the program as Qt resources under ":/styles/",
// one JSON file each (see theme_file.h); a theme is known by the display name written inside its file, not by
// the file's name. Used from the UI thread, after the QApplication exists.
class TStyleManager final {
public:
    TStyleManager() = delete;

    // Looks for the theme called Name (letter case ignored), first among the themes read so far, then in the
    // program's theme resources not read yet. On a match the theme takes effect at once (Qt style, palette,
    // style sheet) and the result is true. Otherwise nothing changes, and when ShowErrorDialog is set a modal
    // error box (error icon, one Close button, captioned with the application's display name) says
    // "Stil '<Name>' nicht gefunden"; the result is false. Theme files that cannot be read are skipped with a
    // warning in the log.
    static bool TrySetStyle(const QString& Name, bool ShowErrorDialog = true);

    // The display names of all readable theme resources, in resource order.
    static QStringList StyleNames();

    // The display name of the theme in effect; empty until TrySetStyle has succeeded.
    static QString ActiveStyleName();
};

} // namespace solvane
