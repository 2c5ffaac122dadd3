#include "sync_dispatcher.h"

#include "thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace solvane {

namespace {
const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
QPointer<TSyncDispatcher> Instance;
} // namespace

void TSyncDispatcher::Install() {
    if (Instance) return;
    Instance = new TSyncDispatcher(QCoreApplication::instance());
}

TSyncDispatcher::TSyncDispatcher(QObject* Parent) : QObject(Parent) {
    SetMainThread();
    // The worker posts one wake-up event per hand-off; postEvent is safe from any thread.
    SetWakeMainThread([Target = this] { QCoreApplication::postEvent(Target, new QEvent(WakeEvent)); });
    if (auto* Dispatcher = QAbstractEventDispatcher::instance())
        connect(Dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [] { CheckSynchronize(); });
}

TSyncDispatcher::~TSyncDispatcher() {
    SetWakeMainThread(nullptr);
}

bool TSyncDispatcher::event(QEvent* Event) {
    if (Event->type() == WakeEvent) {
        CheckSynchronize();
        return true;
    }
    return QObject::event(Event);
}

} // namespace solvane
