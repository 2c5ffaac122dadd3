#pragma once

namespace solvane {

// Registers the theme library's Qt resources (themes under ":/styles/", the program icon under
// ":/MAINICON/"). A static library's resources are not registered by themselves, so everything here that
// reads them calls this first; repeated calls do nothing.
void EnsureThemeResources();

} // namespace solvane
