#pragma once

#include <QActionGroup>
#include <QMenu>

#include <cstdint>

namespace solvane {

// Fills Menu with the items of the iteration limits (IterationLimits, in that order): checkable items in one
// exclusive group, each holding its limit as its data and named "MiMaxIterations<limit>", the item of Checked
// checked. Returns the group, owned by Menu; its triggered signal reports the item the user chose.
QActionGroup* AddIterationLimitItems(QMenu& Menu, std::int32_t Checked);

// The limit an item of that menu stands for.
std::int32_t ItemLimit(const QAction& Item);

} // namespace solvane
