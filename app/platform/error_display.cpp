#include "error_display.h"

#include <QMessageBox>
#include <QWidget>

#include <new>
#include <stdexcept>

namespace solvane {

QString ErrorMessageText(std::exception_ptr Error) {
    QString Message;
    try {
        std::rethrow_exception(Error);
    } catch (const std::bad_alloc&) {
        Message = QStringLiteral("Nicht genügend Arbeitsspeicher");
    } catch (const std::exception& E) {
        Message = QString::fromUtf8(E.what());
    } catch (...) {
        Message = QStringLiteral("Unbekannter Fehler");
    }
    if (!Message.isEmpty() && Message.back() > QLatin1Char('.')) Message += QLatin1Char('.');
    return Message;
}

void ShowException(std::exception_ptr Error) {
    const QString Text = ErrorMessageText(Error);
    QString Title = QGuiApplication::applicationDisplayName();
    QMessageBox Box(QMessageBox::Critical, Title, Text, QMessageBox::Ok, QApplication::activeWindow());
    Box.exec();
}

TSolvaneApplication::TSolvaneApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TSolvaneApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

} // namespace solvane
