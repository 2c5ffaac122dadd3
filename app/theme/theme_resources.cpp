#include "app/theme/theme_resources.h"

#include <QtCore/qglobal.h>

#include <mutex>

// Q_INIT_RESOURCE declares the registration function where it is used, and that function lives in the global
// namespace, so the call has to stand outside any namespace.
static void RegisterThemeResources() {
    Q_INIT_RESOURCE(solvane_theme);
}

namespace solvane {

void EnsureThemeResources() {
    static std::once_flag Once;
    std::call_once(Once, RegisterThemeResources);
}

} // namespace solvane
