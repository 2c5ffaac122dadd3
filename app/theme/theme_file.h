#pragma once

#include <QByteArray>
#include <QPalette>
#include <QString>

#include <optional>

namespace solvane {

// One theme as read from its file: the name it is chosen by, the Qt style it is drawn with, a full palette
// and an optional style sheet for what the palette cannot say.
struct TThemeDefinition {
    QString Name;
    QString BaseStyle;
    QPalette Palette;
    QString StyleSheet;
};

// Reads a theme file. The file is a JSON object:
//   "name"       the display name (not empty),
//   "style"      a Qt style known to QStyleFactory, e.g. "Fusion",
//   "palette"    an object with the groups "active", "inactive" and "disabled", each an object that gives
//   every
//                QPalette colour role (by its enum name, e.g. "WindowText") a colour such as "#26292e",
//   "styleSheet" optional: a string, or an array of lines joined with line breaks.
// A role that is missing or unknown, a colour Qt cannot read, or any other departure from this shape makes
// the whole file invalid: nothing is returned and Error (when given) says what is wrong.
std::optional<TThemeDefinition> ParseTheme(const QByteArray& Json, QString* Error = nullptr);

// The colour roles a theme file must set in each group: every QPalette role except NoRole.
QList<QPalette::ColorRole> ThemeColorRoles();

} // namespace solvane
