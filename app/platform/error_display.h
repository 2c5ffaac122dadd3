#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <utility>

namespace solvane {

// The text shown for an error: its message, with a full stop appended when the last character sorts after
// "." in UTF-16 order. Letters, digits and "?" all do: "Stream-Schreibfehler" reads "Stream-Schreibfehler.",
// "Wirklich?" reads "Wirklich?."; a message ending in ".", "!" or ")" (all before ".") stays as it is.
QString ErrorMessageText(std::exception_ptr Error);

// The default error display: a modal error box captioned with the application's title, showing the message,
// with an error icon and an OK button. The program goes on afterwards.
void ShowException(std::exception_ptr Error);

// Runs an event handler; an error raised inside ends the handler and goes to the default error display
// instead of crossing Qt's event loop.
template <class THandler> void RunHandler(THandler&& Handler) noexcept {
    try {
        std::forward<THandler>(Handler)();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

// The application object: events whose handlers raise errors end there and reach the default error display.
class TSolvaneApplication final : public QApplication {
public:
    TSolvaneApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

} // namespace solvane
