#pragma once

#include <QIcon>
#include <QList>

namespace solvane {

// The edge lengths, in pixels, the program icon is drawn in: the sizes of the freedesktop hicolor theme's
// index from 16 to 256.
QList<int> SolvaneIconSizes();

// The program icon (MAINICON): a small render of the program's own picture, one hand-made image per size in
// SolvaneIconSizes() from the resources under ":/MAINICON/", for the main window and the application.
QIcon SolvaneIcon();

} // namespace solvane
