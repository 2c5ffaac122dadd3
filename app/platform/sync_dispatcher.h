#pragma once

#include <QObject>

namespace solvane {

// Connects the hand-off queue of TThread to the Qt event loop of the UI thread: pending hand-offs run when
// the loop is about to go idle and when the wake-up event posted by a worker arrives. Both also happen in
// nested loops (open menus, modal dialogs), so hand-offs keep running there.
class TSyncDispatcher final : public QObject {
    Q_OBJECT
public:
    // Creates the one dispatcher as a child of the application object (once; later calls do nothing).
    // Call on the UI thread after the QApplication exists.
    static void Install();
    ~TSyncDispatcher() override;

protected:
    bool event(QEvent* Event) override;

private:
    explicit TSyncDispatcher(QObject* Parent);
};

} // namespace solvane
