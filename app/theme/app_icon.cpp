/*
 * Builds the program icon from one PNG per listed edge length; size 16, for instance, loads
 * ":/MAINICON/solvane-16.png".
 */
#include "app/theme/app_icon.h"

#include "app/theme/theme_resources.h"

#include <QString>

namespace solvane {

QList<int> SolvaneIconSizes() {
    return {16, 24, 32, 48, 64, 128, 256};
}

QIcon SolvaneIcon() {
    EnsureThemeResources();
    QIcon Icon;
    for (int Size : SolvaneIconSizes()) {
        Icon.addFile(QStringLiteral(":/MAINICON/solvane-%1.png").arg(Size), QSize(Size, Size));
    }
    return Icon;
}

} // namespace solvane
