#pragma once

// Helpers for driving modal Qt windows from GoogleTest.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace solvane::test {

// Arranges for Action to run on the first modal window that opens (polling from the event loop, which keeps
// running inside the modal loop). Action receives the window; it should close or accept it.
inline void OnNextModal(std::function<void(QWidget*)> Action, int PollMs = 10) {
    auto* Timer = new QTimer(qApp);
    Timer->setInterval(PollMs);
    QObject::connect(Timer, &QTimer::timeout, qApp, [Timer, Action = std::move(Action)] {
        if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Modal->isVisible()) {
            Timer->stop();
            Timer->deleteLater();
            Action(Modal);
        }
    });
    Timer->start();
}

} // namespace solvane::test
