#include "limit_menu.h"

#include "render/window/iteration_limits.h"

#include <QAction>

namespace solvane {

QActionGroup* AddIterationLimitItems(QMenu& Menu, std::int32_t Checked) {
    auto* Group = new QActionGroup(&Menu);
    Group->setExclusive(true);
    for (const TIterationLimit& Entry : IterationLimits) {
        QAction* Item = Menu.addAction(QString::fromLatin1(Entry.Caption));
        Item->setObjectName(QStringLiteral("MiMaxIterations%1").arg(Entry.Limit));
        Item->setCheckable(true);
        Item->setChecked(Entry.Limit == Checked);
        Item->setData(Entry.Limit);
        Group->addAction(Item);
    }
    return Group;
}

std::int32_t ItemLimit(const QAction& Item) {
    return Item.data().toInt();
}

} // namespace solvane
